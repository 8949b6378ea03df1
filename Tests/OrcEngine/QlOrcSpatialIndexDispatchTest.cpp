// The spatial-index operations that depend on the index kind, on the kit's
// server: builds and rebuilds by kind, an old index kept when a new build
// fails, the dirty counts and tests at their thresholds, and the per-record
// upkeep leaving the edit's transaction to the edit.
#include "OrcBoxRecords.h"
#include "OrcTestAccess.h"

#include "Engine/QlSpatialIndex.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcDatasetVector.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Qel;
using Access = QlOrcDatasetVectorTestAccess;

namespace {

// A dataset of the same table whose tile option is seen unregistered: the
// calls are counted (the option itself is held in memory only).
class TileProbe : public QlOrcDatasetVector {
public:
    // The probe takes over the real dataset's ID, index table name and parameters, so a build
    // through it works on the same tables and register row. No second dataset is created on the
    // server for it.
    TileProbe(QlOrcDataSource* source, QlOrcDatasetVector& real)
        : QlOrcDatasetVector(source, real.GetName(), real.GetTableName(), real.GetType())
    {
        SetID(real.GetID());
        SetIndexTableName(real.GetIndexTableName());
        *GetInfo() = *real.GetInfo();
    }
    unsigned char UnRegisterOption(int option) override
    {
        // The base class is not called, so a call changes only the flag in memory. The options are
        // kept in a list rather than a total, so a test can compare the whole list and notice a
        // second call or a wrong option.
        calls.push_back(option);
        SetFlag(option, 0);
        return 1;
    }
    std::vector<int> calls;
};

// n boxes in rows of 40, one unit wide with gaps.
std::vector<OrcTestKit::Box> Boxes(int n)
{
    // Each box is its ID, then left, top, right and bottom. For i = 41 the column is 1 and the row
    // is 1, which gives ID 42 and the box 2, 3, 3, 2. IDs run from 1 without gaps, so a test can
    // mark the first k records with "VnID <= k".
    std::vector<OrcTestKit::Box> boxes;
    for (int i = 0; i < n; ++i) {
        const double x = 2.0 * (i % 40), y = 2.0 * (i / 40);
        boxes.push_back({i + 1, x, y + 1, x + 1, y});
    }
    return boxes;
}

QlSpatialIndexInfo Grid(double size)
{
    // The origin and size are fixed here rather than derived from the data, so the tests can rely
    // on the same cells each time. Only the first of the three sizes is set.
    QlSpatialIndexInfo info(IndexDynamicGrid);
    info.m_gridOrigin = QlPoint2D(0, 0);
    info.m_dGridSize1 = size, info.m_dGridSize2 = 0, info.m_dGridSize3 = 0;
    info.m_dGridFactor = 1;
    return info;
}

class QlOrcSpatialIndexDispatchTest : public OrcTestKit::BoxSuite {
protected:
    void SetUp() override { Start("qlorcspatialindexdispatchtest"); }

    QlOrcDatasetVector* Make(const char* name, int type = 5)
    {
        // The check is an EXPECT because googletest's ASSERT macros need a function that returns
        // void. Callers therefore have to test the pointer themselves before using it.
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name, type)));
        EXPECT_NE(d, nullptr);
        return d;
    }
    // A value of the dataset's register row read through the kit (its read
    // ended at once).
    std::string RegisterInt(QlOrcDatasetVector* d, const char* column)
    {
        // The kit reads on another connection and sees only committed rows, so the data source's
        // pending work is committed first. For that reason this helper must not be used while a
        // test is watching uncommitted writes.
        EXPECT_TRUE(source.GetConnection()->TransCommit());
        const auto v = OrcTestKit::Column(kit, std::string("select ") + column +
                                                   " from VnRegister where VnDatasetID = " +
                                                   std::to_string(d->GetID()));
        EXPECT_TRUE(kit.TransCommit());
        return v.size() == 1 && !v[0].empty() ? std::to_string(std::stoll(v[0])) : "<none>";
    }
    long long Counted(const std::string& sql)
    {
        // Unlike RegisterInt, this commits nothing on the data source first. The upkeep test needs
        // that: a count of 0 here, next to a 1 on the data source's own connection, shows that a
        // write is still uncommitted.
        const long long n = Count(sql);
        EXPECT_TRUE(kit.TransCommit());
        return n;
    }
    std::string GridTable(QlOrcDatasetVector* d) { return "VN_GDX_" + std::to_string(d->GetID()); }
    // The grid table holding exactly n rows of record 1.
    void GridRows(QlOrcDatasetVector* d, int n)
    {
        // The old rows go first, so the count is exactly n, and n = 0 leaves an empty table. A
        // failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(Sql("delete from " + GridTable(d)));
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(Sql("insert into " + GridTable(d) + " values (1, " + std::to_string(i) + ", 0, 0, 0, 0, 0)"));
    }
    // The records above the cursor's debug records (a missing row among
    // them), as "level id text" lines.
    std::vector<std::string> Refusals()
    {
        // Texts are returned instead of a count, so a comparison with an empty list prints the
        // unexpected records when it fails.
        std::vector<std::string> out;
        for (const OrcTestKit::Record& r : log.Records())
            if (r.level >= 200)
                out.push_back(std::to_string(r.level) + " " + std::to_string(r.id) + " " + r.text);
        return out;
    }
    // A value read on the data source's own connection (what it has not
    // committed included).
    std::vector<std::string> Own(const std::string& sql) { return OrcTestKit::Column(*source.GetConnection(), sql); }
};

// ---- Without a server ----------------------------------------------------------------

TEST(QlOrcSpatialIndexDispatch, WithoutADatasetEachOperationFailsWithOneRecord)
{
    OrcTestKit::Log log;
    QlOrcSpatialIndex none;
    QlSpatialIndexInfo info(IndexRTree);
    const QlRect2D r(0, 1, 1, 0);
    // Whatever integer type an operation returns is widened to long long, so one comparison with 0
    // serves them all.
    const std::vector<std::pair<const char*, std::function<long long()>>> cases = {
        {"BuildSpatialIndex", [&] { return none.BuildSpatialIndex(info); }},
        {"ReBuildSpatialIndex", [&] { return none.ReBuildSpatialIndex(); }},
        {"UpdateSpatialIndex", [&] { return none.UpdateSpatialIndex(); }},
        {"GetDirtyRecordCount", [&] { return none.GetDirtyRecordCount(); }},
        {"IsSpatialIndexDirty", [&] { return none.IsSpatialIndexDirty(); }},
        {"UpdateIndexItem", [&] { return none.UpdateIndexItem(1, 1, nullptr, r, r); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        log.Reset();
        EXPECT_EQ(c.second(), 0);
        // The two checks belong together: the first finds the expected error, the second shows
        // that nothing else was logged at any level.
        EXPECT_EQ(log.Count(400, 11003), 1);
        EXPECT_EQ(log.Records().size(), 1u);
    }
}

// ---- Builds and rebuilds ------------------------------------------------------------

TEST_F(QlOrcSpatialIndexDispatchTest, BuildDispatchesByKind)
{
    QL_PG_REQUIRE();
    struct Case {
        int kind;
        bool built;
        const char* indexType;  // VnIndexType afterwards
        const char* dynamic;    // VnDynamicIndex afterwards
        int message;            // the one record, 0 for none
    };
    // The cases run in this order on one dataset, and each starts from what the one before left.
    // The first three are refused on a dataset without an index, so the register stays at 1. A
    // grid shows as VnIndexType 3 with VnDynamicIndex 5, so both columns are needed to tell it
    // from a key index. The last R-tree follows the grid to show that VnDynamicIndex goes back to
    // 0.
    const std::vector<Case> cases = {
        {1, false, "1", "0", 0}, {6, false, "1", "0", 0}, {0, false, "1", "0", 0}, {4, true, "4", "0", 0},
        {2, true, "2", "0", 0},  {3, true, "3", "0", 0},  {5, true, "3", "5", 0}, {2, true, "2", "0", 0},
    };
    QlOrcDatasetVector* d = Make("Kinds");
    ASSERT_NE(d, nullptr);
    Fill(d, Boxes(200));
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        QlSpatialIndexInfo info(static_cast<IndexType>(c.kind));
        ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(d, info));
        // The grid does not use the analysed parameters but a fixed cell size of 10.
        if (c.kind == IndexDynamicGrid)
            info = Grid(10);
        // A refused kind must leave the type in memory as it was, not only the one in the
        // register, so the old value is kept for the comparison.
        const IndexType before = d->GetInfo()->GetIndexType();
        log.Reset();
        EXPECT_EQ(d->BuildSpatialIndex(info), c.built ? 1 : 0);
        if (c.message) {
            EXPECT_EQ(log.Count(400, c.message), 1);
        }
        // Only a refused kind is held to an exact number of records; a successful build may log.
        if (!c.built) {
            EXPECT_EQ(log.Records().size(), c.message ? 1u : 0u);
        }
        EXPECT_EQ(d->GetInfo()->GetIndexType(), c.built ? c.kind : before);
        EXPECT_EQ(RegisterInt(d, "VnIndexType"), c.indexType);
        EXPECT_EQ(RegisterInt(d, "VnDynamicIndex"), c.dynamic);
    }
    // What each built kind made is there.
    EXPECT_GT(Counted("select count(*) from " + std::string(d->GetIndexTableName().Cstr())), 1);
    // The R-tree was built last, so this also expects the earlier grid's table to be still there.
    // A box can take more than one grid row, which makes 200 a lower bound.
    EXPECT_GE(Counted("select count(*) from " + GridTable(d)), 200);
}

// Fault: every build unregistered the tile option first, so a refused kind
// or a failed build took a working tile index with it. The option goes
// only once a new index was built; until then the tile index stays.
TEST_F(QlOrcSpatialIndexDispatchTest, TileIndexStaysUntilAnotherIndexIsBuilt)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* real = Make("Tiled");
    ASSERT_NE(real, nullptr);
    Fill(real, Boxes(100));
    // The real dataset creates and fills the table; the builds then go through the probe, whose
    // list shows when the tile option was given up.
    TileProbe d(&source, *real);
    ASSERT_TRUE(d.Open());
    struct Case {
        const char* what;
        std::function<QlSpatialIndexInfo()> info;
        const char* fault;  // a statement made to fail, or null
        bool built;
    };
    // The argument types choose the constructor: two doubles are tile cells, an int with a string
    // is an R-tree leaf size, an int alone is a key level and an IndexType is a kind. That is why
    // kind 6 is cast; a plain 6 would ask for a key index of level 6. The one successful case
    // stands last as the contrast to all the failures.
    const std::vector<Case> cases = {
        {"kind 1", [] { return QlSpatialIndexInfo(IndexNone); }, nullptr, false},
        {"kind 6", [] { return QlSpatialIndexInfo(static_cast<IndexType>(6)); }, nullptr, false},
        {"tiles, refused cells", [] { return QlSpatialIndexInfo(3.0, -3.0); }, nullptr, false},
        {"R-tree, leaf size 0", [] { return QlSpatialIndexInfo(0, ""); }, nullptr, false},
        {"R-tree, index table not emptied", [] { return QlSpatialIndexInfo(2, ""); }, "Delete from", false},
        {"R-tree, keys not reset", [] { return QlSpatialIndexInfo(2, ""); }, "where VnKey <>", false},
        {"keys, not written", [] { return QlSpatialIndexInfo(4); }, "Set VnKey", false},
        {"grid, rows not inserted", [] { return Grid(10); }, "Insert into", false},
        {"R-tree", [] { return QlSpatialIndexInfo(2, ""); }, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The tile index exists only in memory: the flag and the type are set anew for each case,
        // so no case depends on how the one before ended.
        d.SetFlag(0x10000, 1);
        d.GetInfo()->SetIndexType(IndexLibTile);
        d.calls.clear();
        QlSpatialIndexInfo info = c.info();
        if (c.fault)
            Oci::OciFaultArmStatement(Env(), c.fault, -1, 942);
        EXPECT_EQ(d.BuildSpatialIndex(info), c.built ? 1 : 0);
        // The fault is taken away right after the build, so it cannot hit the statements of the
        // next case. Cases without a fault pass through here too.
        Oci::OciFaultDisarm(Env());
        // A successful build must give up the option exactly once, and a failed one must not touch
        // it at all.
        EXPECT_EQ(d.calls, c.built ? std::vector<int>{0x10000} : std::vector<int>{});
        EXPECT_EQ(d.GetInfo()->GetIndexType(), c.built ? IndexRTree : IndexLibTile);
    }
    // Points take no R-tree: the "build" succeeds, builds nothing and
    // replaces nothing.
    QlOrcDatasetVector* realPoints = Make("TiledPoints", 1);
    ASSERT_NE(realPoints, nullptr);
    Fill(realPoints, Boxes(20), true);
    TileProbe points(&source, *realPoints);
    ASSERT_TRUE(points.Open());
    points.SetFlag(0x10000, 1);
    points.GetInfo()->SetIndexType(IndexLibTile);
    QlSpatialIndexInfo rtree(2, "");
    // Success alone does not mean that an index was made. The tile option must therefore depend on
    // whether something was built, not on the return value, and this pair of checks holds that
    // apart.
    EXPECT_TRUE(points.BuildSpatialIndex(rtree));
    EXPECT_EQ(points.calls, std::vector<int>{});
    EXPECT_EQ(points.GetInfo()->GetIndexType(), IndexLibTile);
}

// A failed build over another kind's data leaves that index in use; the
// grid is dropped only after the type was found to have one.
TEST_F(QlOrcSpatialIndexDispatchTest, FailedBuildKeepsTheIndexInUse)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Kept");
    ASSERT_NE(d, nullptr);
    Fill(d, Boxes(120));
    QlSpatialIndexInfo grid = Grid(10);
    ASSERT_TRUE(d->BuildSpatialIndex(grid));
    // The row count of the working grid is taken now and compared after each failed build. It is
    // at least one per box, so 120 is the lower bound.
    const long long rows = Counted("select count(*) from " + GridTable(d));
    ASSERT_GE(rows, 120);
    struct Case {
        const char* what;
        std::function<QlSpatialIndexInfo()> info;
        const char* fault;
    };
    // The first fault strikes when the R-tree build has already emptied its index table, the
    // second when the keys are written. Both cases share one grid, so the second also relies on
    // the first having left it whole.
    const std::vector<Case> cases = {
        {"R-tree after the index table was emptied", [] { return QlSpatialIndexInfo(2, ""); }, "where VnKey <>"},
        {"keys", [] { return QlSpatialIndexInfo(4); }, "Set VnKey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QlSpatialIndexInfo info = c.info();
        Oci::OciFaultArmStatement(Env(), c.fault, -1, 942);
        EXPECT_FALSE(d->BuildSpatialIndex(info));
        Oci::OciFaultDisarm(Env());
        EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexDynamicGrid);
        // The failed build was given other parameters, and these must not replace the grid's own
        // cell size in memory.
        EXPECT_EQ(d->GetInfo()->m_dGridSize1, 10);
        EXPECT_EQ(RegisterInt(d, "VnDynamicIndex"), "5");
        EXPECT_EQ(Counted("select count(*) from " + GridTable(d)), rows);
        // VnDynamicIndex is a table here, while the check above reads the VnRegister column of the
        // same name. The grid's row in this table has to survive as well.
        EXPECT_EQ(Counted("select count(*) from VnDynamicIndex where VnDatasetID = " + std::to_string(d->GetID())),
                  1);
    }

    // A grid build over the grid has dropped the old table (the server
    // ends the transaction there): a failure leaves no index, not an empty
    // grid in use.
    for (const char* fault : {"Insert into", "Create Index"}) {
        SCOPED_TRACE(fault);
        // The failure in the previous pass is expected to leave no index, so a working grid is
        // built again before the next fault.
        ASSERT_TRUE(d->BuildSpatialIndex(grid));
        QlSpatialIndexInfo again = Grid(5);
        Oci::OciFaultArmStatement(Env(), fault, -1, 942);
        EXPECT_FALSE(d->BuildSpatialIndex(again));
        Oci::OciFaultDisarm(Env());
        // The type in memory and both register columns must agree that there is no index. If one
        // of them still named the grid, it would point to a table that is empty or incomplete.
        EXPECT_EQ(d->GetInfo()->GetIndexType(), IndexNone);
        EXPECT_EQ(RegisterInt(d, "VnDynamicIndex"), "0");
        EXPECT_EQ(RegisterInt(d, "VnIndexType"), "1");
    }

    // Fault: a type the grid cannot read dropped the old grid table first.
    QlOrcDatasetVector* z = Make("LinesZ", 103);
    ASSERT_NE(z, nullptr);
    // The table is made by hand under the name a grid build would use for this dataset, with one
    // row as a marker. If the build dropped or recreated it, the marker would be gone.
    ASSERT_TRUE(Sql("create table " + GridTable(z) + " (VnOID int, VnGX int, VnGY int, VnGW float, VnGN float, "
                                                     "VnGE float, VnGS float)"));
    ASSERT_TRUE(Sql("insert into " + GridTable(z) + " values (1, 2, 3, 0, 0, 0, 0)"));
    log.Reset();
    EXPECT_FALSE(z->BuildSpatialIndex(grid));
    EXPECT_EQ(log.Count(400, 24334), 1);
    // The commit makes anything the refused build did visible to the kit. Without it a pending
    // drop could go unnoticed by the count below.
    EXPECT_TRUE(source.GetConnection()->TransCommit());
    EXPECT_EQ(Counted("select count(*) from " + GridTable(z)), 1);
}

// One dataset goes from keys to a grid, an R-tree, tiles and no index, and each step spoils or
// changes something that the rebuild has to put right. The whole chain runs once through
// ReBuildSpatialIndex and once through UpdateSpatialIndex, which are expected to behave alike.
TEST_F(QlOrcSpatialIndexDispatchTest, RebuildTakesTheStoredParameters)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Again");
    ASSERT_NE(d, nullptr);
    Fill(d, Boxes(300));
    QlSpatialIndexInfo keys(6);
    ASSERT_TRUE(d->BuildSpatialIndex(keys));
    using Rebuild = unsigned char (QlOrcDatasetVector::*)();
    for (Rebuild rebuild : {&QlOrcDatasetVector::ReBuildSpatialIndex, &QlOrcDatasetVector::UpdateSpatialIndex}) {
        // Key index: the stored level again, the keys written anew.
        ASSERT_TRUE(Sql("update " + Table(d) + " set VnKey = 0"));
        EXPECT_TRUE((d->*rebuild)());
        EXPECT_EQ(RegisterInt(d, "VnIndexType"), "3");
        EXPECT_EQ(RegisterInt(d, "VnIndexLevel"), "6");
        // In a key index a VnKey of 0 counts as dirty. All 300 keys were set to 0 above, so a
        // count of 0 shows that each was written again.
        EXPECT_EQ(d->GetDirtyRecordCount(), 0);

        // Grid: the stored origin and sizes.
        QlSpatialIndexInfo grid = Grid(5);
        ASSERT_TRUE(d->BuildSpatialIndex(grid));
        const long long cells = Counted("select count(*) from " + GridTable(d));
        ASSERT_GE(cells, 300);
        // The grid is cut down to 3 rows, so the full count after the rebuild can only come from
        // rows inserted anew with the stored cell size.
        GridRows(d, 3);
        EXPECT_TRUE((d->*rebuild)());
        EXPECT_EQ(d->GetInfo()->m_dGridSize1, 5);
        EXPECT_EQ(Counted("select count(*) from " + GridTable(d)), cells);

        // R-tree: after a record was keyed outside the leaves (level 5) the
        // leaf size is derived again, not taken from the level.
        QlSpatialIndexInfo rtree(IndexRTree);
        ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(d, rtree));
        ASSERT_TRUE(d->BuildSpatialIndex(rtree));
        const long long leaves = Counted("select count(*) from " + std::string(d->GetIndexTableName().Cstr()));
        // The new rectangle around (500, 500) lies far from the data, which ends at (79, 15), so
        // no leaf covers it. The record is then counted as dirty, and the level in memory goes to
        // 5.
        ASSERT_TRUE(QlOrcSpatialIndex(d).UpdateIndexItem(1, 8, nullptr, QlRect2D(0, 1, 1, 0),
                                                         QlRect2D(500, 501, 501, 500)));
        EXPECT_TRUE(source.GetConnection()->TransCommit());
        EXPECT_EQ(d->GetInfo()->m_nIndexLevel, 5);
        // One record in 300 is far below the tenth at which an index counts as dirty, yet both
        // calls must rebuild. Neither waits for the threshold.
        ASSERT_EQ(d->GetDirtyRecordCount(), 1);
        EXPECT_TRUE((d->*rebuild)());
        EXPECT_EQ(d->GetDirtyRecordCount(), 0);
        EXPECT_EQ(RegisterInt(d, "VnIndexLevel"), "0");
        // The same number of index rows as after the first build shows that the leaf size was
        // derived as before. Had the level 5 been taken as the leaf size, the count would differ.
        EXPECT_EQ(Counted("select count(*) from " + std::string(d->GetIndexTableName().Cstr())), leaves);

        // Tiles are not rebuilt; no index has nothing to rebuild.
        d->GetInfo()->SetIndexType(IndexLibTile);
        log.Reset();
        EXPECT_FALSE((d->*rebuild)());
        EXPECT_EQ(log.Count(400, 29361), 1);
        EXPECT_EQ(log.Records().size(), 1u);
        // Only the type in memory was set to tiles, so the register still holds the R-tree.
        EXPECT_EQ(RegisterInt(d, "VnIndexType"), "2");
        // The type goes back to the index that really exists before it is dropped.
        d->GetInfo()->SetIndexType(IndexRTree);
        ASSERT_TRUE(d->DropSpatialIndex());
        log.Reset();
        EXPECT_FALSE((d->*rebuild)());
        EXPECT_EQ(log.Records().size(), 0u);
        // The key index is built again because the next pass starts by clearing and rebuilding
        // keys.
        ASSERT_TRUE(d->BuildSpatialIndex(keys));
    }
}

// ---- Dirty tests -------------------------------------------------------------------

TEST_F(QlOrcSpatialIndexDispatchTest, KeyedKindsAreDirtyPastATenthOfTheRecords)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Thousand");
    ASSERT_NE(d, nullptr);
    Fill(d, Boxes(1000));
    struct Case {
        int kind;
        const char* edit;  // how an edited record is marked
        int edited;
        bool dirty;
    };
    // With 1000 records the limit is 100: 100 edited records are still clean and 101 are dirty.
    // For the R-tree 7, 0 and -1 all mark an edited record, while for the key index only 0 does,
    // so 1000 keys of 7 count as none.
    const std::vector<Case> cases = {
        {2, "VnKey = 7", 0, false},   {2, "VnKey = 7", 100, false}, {2, "VnKey = 7", 101, true},
        {2, "VnKey = 0", 101, true},  {2, "VnKey = -1", 1000, true}, {3, "VnKey = 0", 100, false},
        {3, "VnKey = 0", 101, true},  {3, "VnKey = 0", 1000, true}, {3, "VnKey = 7", 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.edit + " x" + std::to_string(c.edited));
        QlSpatialIndexInfo info = c.kind == 2 ? QlSpatialIndexInfo(10, "") : QlSpatialIndexInfo(8);
        // The cases are grouped by kind, so only two builds are needed.
        if (d->GetInfo()->GetIndexType() != c.kind) {
            ASSERT_TRUE(d->BuildSpatialIndex(info));
        }
        // All keys get a value that counts as clean for the kind, -2 for the R-tree and 5 for the
        // keys. The count then depends on the case's edit alone and not on what the build wrote.
        ASSERT_TRUE(Sql("update " + Table(d) + " set VnKey = " + (c.kind == 2 ? "-2" : "5")));
        if (c.edited) {
            ASSERT_TRUE(Sql("update " + Table(d) + " set " + c.edit + " where VnID <= " + std::to_string(c.edited)));
        }
        log.Reset();
        const bool counted = std::string(c.edit) != "VnKey = 7" || c.kind == 2;
        EXPECT_EQ(d->GetDirtyRecordCount(), counted ? c.edited : 0);
        EXPECT_EQ(d->IsSpatialIndexDirty(), c.dirty ? 1 : 0);
        EXPECT_EQ(log.Records().size(), 0u);
    }
    // No registered record: never dirty.
    ASSERT_TRUE(Sql("update " + Table(d) + " set VnKey = 0"));
    // The dirty test takes the number of records from the register. With 0 there, 1000 dirty
    // records would be past any tenth, so this case needs its own answer, which is no.
    ASSERT_TRUE(Sql("update VnRegister set VnRecordCount = 0 where VnDatasetID = " + std::to_string(d->GetID())));
    EXPECT_EQ(d->GetDirtyRecordCount(), 1000);
    EXPECT_FALSE(d->IsSpatialIndexDirty());
}

TEST_F(QlOrcSpatialIndexDispatchTest, GridIsDirtyPastThreeRowsPerRecord)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Rows");
    ASSERT_NE(d, nullptr);
    Fill(d, Boxes(10));
    QlSpatialIndexInfo grid = Grid(10);
    ASSERT_TRUE(d->BuildSpatialIndex(grid));
    // Ten records allow 30 grid rows, so 30 is clean and 31 is dirty. GridRows gives all rows to
    // record 1, so it is the total that counts and not the rows of a single record.
    for (const auto& c : std::vector<std::pair<int, bool>>{{0, false}, {10, false}, {30, false}, {31, true}}) {
        SCOPED_TRACE(c.first);
        GridRows(d, c.first);
        EXPECT_EQ(d->IsSpatialIndexDirty(), c.second ? 1 : 0);
        EXPECT_EQ(d->GetDirtyRecordCount(), 0);
    }
    // A grid table that cannot be counted is not dirty.
    ASSERT_TRUE(source.GetConnection()->TransCommit());
    // The data source's transaction, which had counted this table, was ended just above before the
    // table is dropped.
    ASSERT_TRUE(Sql("drop table " + GridTable(d)));
    EXPECT_FALSE(d->IsSpatialIndexDirty());
}

// Plain points and tabular datasets have no VnKey: nothing to count.
TEST_F(QlOrcSpatialIndexDispatchTest, PointsWithoutAKeyColumnCountNone)
{
    QL_PG_REQUIRE();
    struct Case {
        const char* name;
        int type;
        int counted;
    };
    // Of the three types only 101 has the key column. There 4 of 30 records are marked, which is
    // more than a tenth, so the dataset is dirty as well.
    for (const Case& c : std::vector<Case>{{"Points", 1, 0}, {"Attributes", 0, 0}, {"PointsZ", 101, 4}}) {
        SCOPED_TRACE(c.name);
        QlOrcDatasetVector* d = Make(c.name, c.type);
        ASSERT_NE(d, nullptr);
        if (c.type != 0)
            Fill(d, Boxes(30), true);
        if (c.counted) {
            ASSERT_TRUE(Sql("update " + Table(d) + " set VnKey = 0 where VnID <= 4"));
        }
        // No index is built; only the type in memory changes. The result then depends on whether
        // the table has the column, not on what a build left.
        for (IndexType kind : {IndexRTree, IndexQuadTreeKey}) {
            d->GetInfo()->SetIndexType(kind);
            log.Reset();
            EXPECT_EQ(d->GetDirtyRecordCount(), c.counted);
            EXPECT_EQ(d->IsSpatialIndexDirty(), c.counted ? 1 : 0);
            EXPECT_EQ(Refusals(), std::vector<std::string>{});
        }
        d->GetInfo()->SetIndexType(IndexNone);
    }
}

TEST_F(QlOrcSpatialIndexDispatchTest, TileIndexIsDirtyWhenTileOneOutgrowsTheAverage)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Tiles");
    ASSERT_NE(d, nullptr);
    Fill(d, Boxes(80));  // 80 records over (0, 0) - (79, 3)
    // The tile table is found by its name, so an ordinary dataset created under that name can
    // stand in for the tile library.
    const std::string libName = d->GetMiniatureDtName().Cstr();
    auto* library = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(libName.c_str(), 5)));
    ASSERT_NE(library, nullptr);
    const std::string lib = library->GetTableName().Cstr();
    ASSERT_TRUE(source.GetConnection()->TransCommit());
    // The dataset's own table lacks the count column that the tile test reads, so it is added by
    // hand.
    ASSERT_TRUE(Sql("alter table " + lib + " add VnRecordCount int default 0"));
    d->GetInfo()->SetIndexType(IndexLibTile);
    struct Tile {
        int id;
        double w, n, e, s;
        int count;
    };
    struct Case {
        const char* what;
        std::vector<Tile> tiles;
        bool dirty;
        int count;
    };
    // Two tiles for 80 records make an average of 40. Tile 1 with 41 records is dirty when it
    // spans the whole data, but not when it is only 20 wide, and 40 is not yet over the average.
    // The reported count is that of tile 1, so it is 0 when tile 1 is missing, even though tile 2
    // holds 80.
    const std::vector<Case> cases = {
        {"no tiles", {}, true, 0},
        {"tile 1 full and wide", {{1, 0, 4, 79, 0, 41}, {2, 0, 4, 40, 0, 39}}, true, 41},
        {"tile 1 at the average", {{1, 0, 4, 79, 0, 40}, {2, 0, 4, 40, 0, 40}}, false, 40},
        {"tile 1 full but small", {{1, 0, 4, 20, 0, 41}, {2, 20, 4, 79, 0, 39}}, false, 41},
        {"no tile 1", {{2, 0, 4, 79, 0, 80}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Sql("delete from " + lib));
        for (const Tile& t : c.tiles)
            ASSERT_TRUE(Sql("insert into " + lib + " (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnRecordCount) values (" +
                            std::to_string(t.id) + ", " + std::to_string(t.w) + ", " + std::to_string(t.n) + ", " +
                            std::to_string(t.e) + ", " + std::to_string(t.s) + ", " + std::to_string(t.count) + ")"));
        log.Reset();
        EXPECT_EQ(d->IsSpatialIndexDirty(), c.dirty ? 1 : 0);
        EXPECT_EQ(d->GetDirtyRecordCount(), c.count);
        EXPECT_EQ(Refusals(), std::vector<std::string>{});
    }
    // A tile table that cannot be read: not dirty.
    ASSERT_TRUE(Sql("insert into " + lib + " (VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnRecordCount) values (1, 0, "
                                           "4, 79, 0, 80)"));
    // Tile 2 of the last case is still in the table, so the average is again 40 and tile 1 with 80
    // is over it. The answer must be yes here first, so that the no below can only come from the
    // failed read.
    ASSERT_TRUE(d->IsSpatialIndexDirty());
    // The text has no space after the comma, unlike the inserts above, and so names the engine's
    // own read of the tiles.
    Oci::OciFaultArmStatement(Env(), "VnSdriS,VnRecordCount", -1, 942);
    EXPECT_FALSE(d->IsSpatialIndexDirty());
    Oci::OciFaultDisarm(Env());
    d->GetInfo()->SetIndexType(IndexNone);
}

TEST_F(QlOrcSpatialIndexDispatchTest, KindsWithoutADirtyTestSayNo)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("None");
    ASSERT_NE(d, nullptr);
    Fill(d, Boxes(10));
    for (int kind : {0, 1, 6}) {
        SCOPED_TRACE(kind);
        d->GetInfo()->SetIndexType(static_cast<IndexType>(kind));
        log.Reset();
        EXPECT_EQ(d->GetDirtyRecordCount(), 0);
        // The log is checked between the two calls, so the one record that follows belongs to the
        // dirty test. The count itself has to stay silent for these kinds.
        EXPECT_EQ(log.Records().size(), 0u);
        EXPECT_FALSE(d->IsSpatialIndexDirty());
        EXPECT_EQ(log.Count(400, 24336), 1);
    }
    d->GetInfo()->SetIndexType(IndexNone);
}

// ---- Per-record upkeep ---------------------------------------------------------------

TEST_F(QlOrcSpatialIndexDispatchTest, UpkeepByKindWithoutALogRecordOnSuccess)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Upkeep");
    ASSERT_NE(d, nullptr);
    Fill(d, Boxes(50));
    QlGeoRegion g;
    // The ring is closed, with its first point repeated as the fifth.
    const QlPoint2D ring[] = {{3, 3}, {4, 3}, {4, 4}, {3, 4}, {3, 3}};
    g.Make(ring, 5);
    // Record 51 is the next ID after the 50 stored ones. It is not added to the table; only the
    // index upkeep for it is called.
    g.SetID(51);
    const QlRect2D r = g.GetBounds();
    struct Case {
        IndexType kind;
        bool kept;
        int message;
    };
    for (const Case& c : std::vector<Case>{{IndexNone, false, 24336},
                                           {IndexLibTile, true, 0},
                                           {IndexQuadTreeKey, true, 0},
                                           {IndexRTree, true, 0},
                                           {IndexDynamicGrid, true, 0}}) {
        SCOPED_TRACE(c.kind);
        if (c.kind == IndexNone) {
            d->GetInfo()->SetIndexType(c.kind);
        } else {
            QlSpatialIndexInfo info = c.kind == IndexDynamicGrid ? Grid(10) : QlSpatialIndexInfo(c.kind);
            ASSERT_TRUE(QlSpatialIndex::AnalyzeDataset(d, info));
            ASSERT_TRUE(d->BuildSpatialIndex(info));
        }
        log.Reset();
        // The editing recordset passes tile 1 for an added record of tiles.
        const int id = c.kind == IndexLibTile ? 1 : 51;
        EXPECT_EQ(QlOrcSpatialIndex(d).UpdateIndexItem(id, 1, &g, r, r), c.kept ? 1 : 0);
        if (c.message) {
            EXPECT_EQ(log.Count(400, c.message), 1);
        }
        EXPECT_EQ(log.Records().size(), c.message ? 1u : 0u);
        // The upkeep's writes are undone, so the next kind is built without them.
        EXPECT_TRUE(source.GetConnection()->TransRollBack());
    }
}

// Fault: the grid upkeep rolled back on a failed insert outside a
// transaction, undoing the edit that called it. No upkeep commits or rolls
// back: on success its writes wait for the edit's commit, on failure the
// edit decides.
TEST_F(QlOrcSpatialIndexDispatchTest, UpkeepLeavesTheEditsTransactionToTheEdit)
{
    QL_PG_REQUIRE();
    QlOrcDatasetVector* d = Make("Settle");
    ASSERT_NE(d, nullptr);
    Fill(d, Boxes(600));
    QlGeoRegion g;
    // The ring lies in the gap between the boxes and inside a single cell of size 10, so the grid
    // upkeep adds exactly one row for it.
    const QlPoint2D ring[] = {{3.2, 3.2}, {3.8, 3.2}, {3.8, 3.8}, {3.2, 3.8}, {3.2, 3.2}};
    g.Make(ring, 5);
    g.SetID(601);
    const QlRect2D r = g.GetBounds();
    struct Case {
        const char* what;
        std::function<QlSpatialIndexInfo()> info;
        const char* fault;  // the upkeep's statement made to fail
        const char* written;  // what a successful upkeep leaves uncommitted
        int id;
    };
    const std::string grid = GridTable(d), leaves = d->GetIndexTableName().Cstr();
    // The "written" query takes the dataset ID for the grid and the table name for the keys. The
    // R-tree has none, because its upkeep changes an existing leaf instead of adding a row. The
    // key case uses record 1, since a key can only be written to a stored record and 601 is not
    // stored.
    const std::vector<Case> cases = {
        {"grid", [] { return Grid(10); }, "Insert into", "select count(*) from VN_GDX_%d where VnOID = 601", 601},
        {"R-tree", [] { return QlSpatialIndexInfo(2, ""); }, "IDXData=", nullptr, 601},
        {"keys", [] { return QlSpatialIndexInfo(6); }, "Set VnKey", "select count(*) from %s where VnKey <> 5", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QlSpatialIndexInfo info = c.info();
        ASSERT_TRUE(d->BuildSpatialIndex(info));
        // The build is committed, so the rollbacks below undo only the edit and the upkeep.
        ASSERT_TRUE(source.GetConnection()->TransCommit());
        // With all keys at 5, the one key the upkeep writes can be found as the only one that
        // differs.
        if (info.m_nIndexType == IndexQuadTreeKey) {
            ASSERT_TRUE(Sql("update " + Table(d) + " set VnKey = 5"));
        }
        // The edit's own write, not committed.
        const std::string edit = "update " + Table(d) + " set VnUserID = 42 where VnID = 1";
        // The edit runs on the data source's connection, so it shares a transaction with the
        // upkeep that follows.
        ASSERT_TRUE(source.GetConnection()->ExecUpdate(edit.c_str(), __FILE__, __LINE__, 0));
        Oci::OciFaultArmStatement(Env(), c.fault, -1, 942);
        EXPECT_FALSE(QlOrcSpatialIndex(d).UpdateIndexItem(c.id, 1, &g, r, r));
        Oci::OciFaultDisarm(Env());
        // The value is read on the same connection, before any commit. A rollback inside the
        // failed upkeep would have taken the 42 away.
        EXPECT_EQ(Own("select VnUserID from " + Table(d) + " where VnID = 1"), std::vector<std::string>{"42"});
        ASSERT_TRUE(source.GetConnection()->TransRollBack());

        // A successful upkeep commits nothing either: the edit's write and
        // the index's wait together.
        ASSERT_TRUE(source.GetConnection()->ExecUpdate(edit.c_str(), __FILE__, __LINE__, 0));
        const auto leafRows = [&](QlOCIConnection& c0) {
            return OrcTestKit::Column(c0, "select sum(DataSize) from " + leaves);
        };
        // The size is taken from the kit's committed view, and its transaction is then ended so
        // that the later read sees the state of that moment.
        const auto before = leafRows(kit);
        EXPECT_TRUE(kit.TransCommit());
        EXPECT_TRUE(QlOrcSpatialIndex(d).UpdateIndexItem(c.id, 1, &g, r, r));
        // This also covers the failed upkeep above: had it committed, the 42 would have outlived
        // the rollback and would be counted here.
        EXPECT_EQ(Counted("select count(*) from " + Table(d) + " where VnUserID = 42"), 0);
        if (c.written) {
            char sql[200];
            if (info.m_nIndexType == IndexQuadTreeKey)
                std::snprintf(sql, sizeof sql, c.written, Table(d).c_str());
            else
                std::snprintf(sql, sizeof sql, c.written, d->GetID());
            // The same query gives 1 on the data source's connection and 0 on the kit's: the index
            // row is written but not committed.
            EXPECT_EQ(Own(sql), std::vector<std::string>{"1"}) << sql;
            EXPECT_EQ(Counted(sql), 0) << sql;
        } else {
            // The leaf's data grew only in the data source's own view; for the kit the sum is
            // still the old one.
            EXPECT_NE(leafRows(*source.GetConnection()), before);
            EXPECT_EQ(leafRows(kit), before);
            EXPECT_TRUE(kit.TransCommit());
        }
        // The edit and the index write go together, and the next case builds its index on
        // unchanged records.
        ASSERT_TRUE(source.GetConnection()->TransRollBack());
    }
}

}  // namespace

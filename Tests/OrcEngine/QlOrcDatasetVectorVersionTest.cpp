// The data versions of an Oracle vector dataset on the kit's server: the
// version tables and extension rows, conflicts from edit rows written by
// SQL, posts by strategy and index kind checked against the version's view
// computed by SQL, failed posts leaving the main table as it was, roll
// back, version deletion, the index upkeep of a post, and the data
// source's version operations.
#include "OrcBoxRecords.h"
#include "OrcTestAccess.h"

#include "Engine/QlDataVersionInfo.h"
#include "Engine/QlMaybeItems.h"
#include "Engine/QlSpatialIndexInfo.h"
#include "Geometry/QlGeoOperator.h"
#include "Geometry/QlGeoRegion.h"
#include "OrcEngine/Oci/QlOciFaultHook.h"
#include "OrcEngine/QlOrcDatasetVectorVersion.h"
#include "OrcEngine/QlOrcSpatialIndex.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Qel {

// The helper's own steps, called directly.
class QlOrcDatasetVectorVersionTestAccess {
public:
    static unsigned char CheckConflict(QlOrcDatasetVector* d, int v) { return Of(d).U_CheckConflict(v); }
    static unsigned char ExtractConflicts(QlOrcDatasetVector* d, int v, QlArray<QlCheckConflict>& out)
    {
        return Of(d).U_ExtractConflicts(v, out);
    }
    static unsigned char ExtractConflict(QlOrcDatasetVector* d, int v, int id, QlCheckConflict& out)
    {
        return Of(d).U_ExtractConflict(v, id, out);
    }
    static unsigned char UpdateIndex(QlOrcDatasetVector* d, int v) { return Of(d).U_UpdateIndex(v); }

private:
    // Each step runs on a helper made for that one call. Nothing a helper holds passes from one
    // step to the next; what the steps share is the dataset object and its tables.
    static QlOrcDatasetVectorVersion Of(QlOrcDatasetVector* d) { return QlOrcDatasetVectorVersion(d); }
};

}  // namespace Qel

using namespace Qel;
using OrcTestKit::Box;
using Steps = QlOrcDatasetVectorVersionTestAccess;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// The option bit of a dataset registered for versions. It has to be set in the register's VnOption
// and on the dataset object, and it is the argument of RegisterOption.
const int kRegisterFlag = 0x40000;

// n boxes of side 2 in rows of 10, 5 apart, from id first.
std::vector<Box> Grid(int n, int first = 1, double x0 = 0)
{
    std::vector<Box> boxes;
    for (int i = 0; i < n; ++i) {
        // Sides of 2 at steps of 5 leave gaps of 3, so a box shifted by 2.5 fits between two
        // others without touching them: 0 to 2 becomes 2.5 to 4.5, and the next box starts at 5.
        const double x = x0 + 5.0 * (i % 10), y = 5.0 * (i / 10);
        boxes.push_back({first + i, x, y + 2, x + 2, y});
    }
    return boxes;
}

QlRect2D Rect(const Box& b) { return QlRect2D(b.w, b.n, b.e, b.s); }
// The identifier is kept, so the result is the same record at another place. A positive dy moves
// it north.
Box Moved(const Box& b, double dx, double dy) { return {b.id, b.w + dx, b.n + dy, b.e + dx, b.s + dy}; }

// The usual path of a test: create versions, register a dataset with Versioned, write a version's
// changes straight into its tables with Edited, Copies and Extension, read the expected outcome
// with View, post, and compare it with Main. View has to be read before the post, because a
// successful post empties the version's rows.
class QlOrcDatasetVectorVersionTest : public OrcTestKit::BoxSuite {
protected:
    using Access = QlOrcDatasetVectorTestAccess;
    // Each suite (a test program of its own under CTest) on its own user.
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_suite()->name();
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can have.
        for (char& ch : name)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        Start(name);
    }
    void TearDown() override
    {
        // Undoes the List calls made by the tiled fixture further down. The list is empty in the
        // other tests.
        for (auto& t : tiles)
            Access::Unlist(*t.first, t.second);
    }

    // A new version of the data source (VnVersions made with the first),
    // current from then on.
    int NewVersion(const char* name)
    {
        QlString n = name, none;
        EXPECT_TRUE(source.CreateDataVersion(n, none));
        return source.GetDataversionID();
    }
    // A dataset of the type with the boxes and the index of the kind,
    // registered for versions; the data source then has no current version.
    QlOrcDatasetVector* Versioned(const std::string& name, const std::vector<Box>& boxes, int kind = 1,
                                  int type = 5)
    {
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name.c_str(), type)));
        EXPECT_NE(d, nullptr);
        if (!d)
            return nullptr;
        Fill(d, boxes, type == 1);
        Index(d, kind);
        // The bit is added to the options already there. Without coalesce a null option would stay
        // null, since null | n is null in SQL.
        EXPECT_TRUE(Sql("update VnRegister set VnOption = coalesce(VnOption, 0) | " + std::to_string(kRegisterFlag) +
                        " where VnDatasetID = " + Id(d)));
        // The object holds flags of its own and does not see the SQL update above.
        d->SetFlag(kRegisterFlag, 1);
        EXPECT_TRUE(QlOrcDatasetVectorVersion(d).RegisterOption(kRegisterFlag));
        // NewVersion leaves its version current. With 0 the dataset reports the register's count
        // again, without a version's difference added.
        QlOrcDataSourceTestAccess::SetDataVersion(source, 0);
        // Commits what is pending on the data source's connection, so that SQL on another
        // connection sees the tables and rows.
        EXPECT_TRUE(source.GetConnection()->TransCommit());
        return d;
    }
    static std::string Id(QlOrcDatasetVector* d) { return std::to_string(d->GetID()); }
    // Four tables beside the main one hold a registered dataset's versions: the copies of changed
    // and added records, the grid rows of those copies, the edit rows telling which records a
    // version touched, and the changes already posted.
    static std::string DataTable(QlOrcDatasetVector* d) { return d->GetDVATabName().Cstr(); }
    static std::string GridTable(QlOrcDatasetVector* d) { return d->GetDVAIndexTabName().Cstr(); }
    static std::string EditTable(QlOrcDatasetVector* d) { return d->GetDVDTabName().Cstr(); }
    static std::string PostedTable(QlOrcDatasetVector* d) { return d->GetDVCTabName().Cstr(); }

    // An edit row of the version (time as 'yyyy-mm-dd hh:mi:ss').
    void Edited(QlOrcDatasetVector* d, int v, int id, int state, const std::string& time = "2024-01-01 10:00:00")
    {
        // State 2 marks a changed record and 3 a deleted one. A changed record also needs a copy,
        // while an added one has a copy and no edit row. The default time lies two hours before
        // that of Posted, so the same record given to both with default times is a conflict.
        ASSERT_TRUE(Sql("insert into " + EditTable(d) + " (VnID,VnDataVersionID,VnEditState,VnUpdateTime) values (" +
                        std::to_string(id) + "," + std::to_string(v) + "," + std::to_string(state) + ",timestamp '" +
                        time + "')"));
    }
    // A posted change of a version.
    void Posted(QlOrcDatasetVector* d, int v, int id, int state, const std::string& time = "2024-01-01 12:00:00")
    {
        ASSERT_TRUE(Sql("insert into " + PostedTable(d) + " (VnID,VnDataVersionID,VnEditState,VnUpdateTime) values (" +
                        std::to_string(id) + "," + std::to_string(v) + "," + std::to_string(state) + ",timestamp '" +
                        time + "')"));
    }
    // The version's copies of the boxes, with their grid rows when the
    // dataset has a dynamic grid: stored through a scratch dataset of the
    // type (and grid) and copied over by SQL.
    void Copies(QlOrcDatasetVector* d, int v, const std::vector<Box>& boxes)
    {
        const bool point = d->IsPointDT();
        const std::string name = "Scratch" + std::to_string(d->GetType());
        // A reference into the map, so the new dataset is remembered there and serves later calls
        // for the same type.
        auto*& scratch = scratches[d->GetType()];
        if (!scratch) {
            scratch = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name.c_str(), d->GetType())));
            ASSERT_NE(scratch, nullptr);
        }
        // The scratch table is reused. Boxes of an earlier call would otherwise be copied again
        // under this version.
        ASSERT_TRUE(Sql("delete from " + Table(scratch)));
        Fill(scratch, boxes, point);
        // Points keep their two coordinates, other types their bounds and geometry. The same
        // column list serves the insert and the select, so the order matches.
        const std::string columns = point ? "VnID,VnX,VnY" : "VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnGeometry";
        ASSERT_TRUE(Sql("insert into " + DataTable(d) + " (" + columns + ",VnDataVersionID) select " + columns + "," +
                        std::to_string(v) + " from " + Table(scratch)));
        if (d->GetInfo()->m_nIndexType == IndexDynamicGrid) {
            // The scratch grid is built with the grid settings of GridInfo, so its cells can be
            // taken over as the version's grid rows.
            QlSpatialIndexInfo info = GridInfo();
            ASSERT_TRUE(QlOrcSpatialIndex(scratch).BuildSpatialIndexDynamic(info));
            // The grid rows are committed before the SQL below reads them.
            ASSERT_TRUE(source.GetConnection()->TransCommit());
            ASSERT_TRUE(Sql("insert into " + GridTable(d) +
                            " (VnOID,VnGX,VnGY,VnGW,VnGN,VnGE,VnGS,VnDataVersionID) select VnOID,VnGX,VnGY,VnGW,VnGN,"
                            "VnGE,VnGS," +
                            std::to_string(v) + " from VN_GDX_" + Id(scratch)));
        }
    }
    // The version's extension row: count and extent.
    void Extension(QlOrcDatasetVector* d, int v, int count, const QlRect2D& r)
    {
        // An update, so the version's row must already exist; registering the dataset or creating
        // the version makes it. The count is a difference to the register's count and may be
        // negative: -1 means one record fewer.
        ASSERT_TRUE(Sql("update VnExtInfo set VnRecordCount = " + std::to_string(count) +
                        ", VnLeft = " + std::to_string(r.left) + ", VnTop = " + std::to_string(r.top) +
                        ", VnRight = " + std::to_string(r.right) + ", VnBottom = " + std::to_string(r.bottom) +
                        " where VnDatasetID = " + Id(d) + " and VnActionID = " + std::to_string(v)));
    }

    static std::string ViewColumns(QlOrcDatasetVector* d)
    {
        // The identifier comes first, so "order by 1" sorts Main and View alike and the two can be
        // compared row by row.
        return d->IsPointDT() ? "VnID,VnX,VnY" : "VnID,VnSdriW,VnSdriN,VnSdriE,VnSdriS,VnGeometry";
    }
    // The main table.
    Rows Main(QlOrcDatasetVector* d) { return Read("select " + ViewColumns(d) + " from " + Table(d) + " order by 1"); }
    // Brute force: the version's view, the main rows it did not change and
    // its copies; with dropped the conflicting changes left out (the posted
    // change standing).
    Rows View(QlOrcDatasetVector* d, int v, bool dropped = false)
    {
        const std::string version = std::to_string(v);
        // A change is in conflict when the same record was posted later than the version edited
        // it.
        const std::string conflicting = "(select a.VnID from " + EditTable(d) + " a join " + PostedTable(d) +
                                        " b on a.VnID = b.VnID and a.VnUpdateTime < b.VnUpdateTime where "
                                        "a.VnDataVersionID = " +
                                        version + ")";
        // The filter goes into both halves of the query. A conflicting record is then not hidden
        // from the main rows, and its copy is left out, so the posted state shows.
        const std::string keep = dropped ? " and VnID not in " + conflicting : "";
        return Read("select " + ViewColumns(d) + " from " + Table(d) + " where VnID not in (select VnID from " +
                    EditTable(d) + " where VnDataVersionID = " + version + keep + ") union all select " + ViewColumns(d) +
                    " from " + DataTable(d) + " where VnDataVersionID = " + version + keep + " order by 1");
    }
    // The register's count and bounds, the version's extension count.
    std::vector<std::string> Register(QlOrcDatasetVector* d)
    {
        const Rows r = Read("select VnRecordCount, VnLeft, VnTop, VnRight, VnBottom from VnRegister where "
                            "VnDatasetID = " + Id(d));
        return r.size() == 1 ? r[0] : std::vector<std::string>();
    }
    long long VersionRows(QlOrcDatasetVector* d, int v)
    {
        // Counts copies, edit rows and grid rows. Posted changes are left out because they outlast
        // a post.
        const std::string where = " where VnDataVersionID = " + std::to_string(v);
        return Number("select (select count(*) from " + DataTable(d) + where + ") + (select count(*) from " +
                      EditTable(d) + where + ") + (select count(*) from " + GridTable(d) + where + ")");
    }

    // Every record of the table is found at its place; the places left
    // give none of the records that left them.
    void ExpectIndexed(QlOrcDatasetVector* d, const std::map<int, QlRect2D>& left)
    {
        // Only the R-tree and the dynamic grid are searched here. For another kind the check does
        // nothing.
        const int kind = d->GetInfo()->m_nIndexType;
        if (kind != IndexRTree && kind != IndexDynamicGrid)
            return;
        for (const auto& row : Read("select VnID, VnSdriW, VnSdriN, VnSdriE, VnSdriS from " + Table(d))) {
            const int id = std::atoi(row[0].c_str());
            const QlRect2D at(std::atof(row[1].c_str()), std::atof(row[2].c_str()), std::atof(row[3].c_str()),
                              std::atof(row[4].c_str()));
            EXPECT_EQ(Found(d, at).count(id), 1u) << "record " << id << " not found at its place";
        }
        // An index that only gained entries would still find the records at their old places.
        for (const auto& place : left)
            EXPECT_EQ(Found(d, place.second).count(place.first), 0u) << "record " << place.first << " at its old place";
    }

    // A geometry read as text ("\\x" and hex digits) loaded as a region.
    static bool Decode(const std::string& hex, QlGeoRegion& region)
    {
        std::vector<unsigned char> bytes;
        // Starts at 2 to skip the "\x", then turns each pair of digits into a byte. An empty
        // geometry gives no bytes and counts as a failure.
        for (size_t k = 2; k + 1 < hex.size(); k += 2)
            bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
        QlMemoryStream m;
        return !bytes.empty() && m.Open(QlStreamLoad, unsigned(bytes.size()), bytes.data()) && region.Load(m);
    }

    std::map<int, QlOrcDatasetVector*> scratches;
    std::vector<std::pair<QlOrcDatasetVector*, QlOrcDatasetVector*>> tiles;
};

// ---- Registration and extension rows -----------------------------------------------

TEST_F(QlOrcDatasetVectorVersionTest, RegisterMakesTheTablesAndARowPerVersion)
{
    QL_PG_REQUIRE();
    const int first = NewVersion("First"), second = NewVersion("Second");
    auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info("Roads", 5)));
    ASSERT_NE(d, nullptr);
    Fill(d, Grid(4));
    // The grid index brings a registry row of its own. The leftover row added below makes two, and
    // registering must remove just the leftover.
    Index(d, IndexDynamicGrid);
    // A grid table of an earlier registration, with a registry row of its
    // own beside the dataset's.
    ASSERT_TRUE(Sql("create table " + GridTable(d) + " (VnOID int)"));
    ASSERT_TRUE(Sql("insert into VnDynamicIndex (VnDatasetID, VnIndexTableName) values (" + Id(d) + ", '" +
                    GridTable(d) + "')"));
    const std::string rows = "select count(*) from VnDynamicIndex where VnDatasetID = " + Id(d);
    ASSERT_EQ(Number(rows), 2);
    // A dataset object of the same table whose field list is not loaded.
    QlOrcDatasetVector fresh(&source, d->GetName(), d->GetTableName(), d->GetType());
    // The constructor got the name, table and type. The identifier and the rest of the info are
    // taken over by hand, while the field list stays unloaded.
    fresh.SetID(d->GetID());
    *fresh.GetInfo() = *d->GetInfo();
    ASSERT_TRUE(QlOrcDatasetVectorVersion(&fresh).RegisterOption(kRegisterFlag));
    EXPECT_EQ(Number(rows), 1);  // the dataset's own grid row stays
    // The copies' table repeats the main table's columns and adds the version at the end, although
    // the object used for registering knew no fields.
    EXPECT_EQ(Columns(DataTable(d)), Columns(Table(d)) + ",VNDATAVERSIONID");
    EXPECT_EQ(Columns(GridTable(d)), "VNOID,VNGX,VNGY,VNGW,VNGN,VNGE,VNGS,VNDATAVERSIONID");
    EXPECT_EQ(Columns(EditTable(d)), "VNID,VNDATAVERSIONID,VNEDITSTATE,VNUPDATETIME");
    EXPECT_EQ(Columns(PostedTable(d)), "VNID,VNDATAVERSIONID,VNEDITSTATE,VNUPDATETIME");
    EXPECT_EQ(Objects("i", "idx_" + GridTable(d)), 1);
    EXPECT_EQ(Objects("i", "idx_" + EditTable(d)), 1);
    // One row per version, count 0 and the register's bounds.
    const std::vector<std::string> reg = Register(d);
    // Both versions existed before the dataset was registered, so registering has to give each of
    // them a row.
    for (int v : {first, second}) {
        SCOPED_TRACE(v);
        const Rows ext = Read("select VnRecordCount, VnLeft, VnTop, VnRight, VnBottom from VnExtInfo where "
                              "VnDatasetID = " + Id(d) + " and VnActionID = " + std::to_string(v));
        ASSERT_EQ(ext.size(), 1u);
        EXPECT_EQ(ext[0][0], "0");
        for (int i = 1; i < 5; ++i)
            EXPECT_DOUBLE_EQ(std::atof(ext[0][size_t(i)].c_str()), std::atof(reg[size_t(i)].c_str()));
    }
    // Filled again: still one row; every statement names the schema.
    ASSERT_TRUE(QlOrcDatasetVectorVersion(d).U_FillExtInfos(first));
    EXPECT_EQ(Number("select count(*) from VnExtInfo where VnDatasetID = " + Id(d)), 2);
    // Goes through the text of the statements sent so far. Either spelling of the table name is
    // caught, but only the mixed-case name behind the schema passes.
    for (const std::string& s : Qel::Oci::OciFaultStatements(Env()))
        if (s.find("VnExtInfo") != std::string::npos || s.find("VNEXTINFO") != std::string::npos) {
            EXPECT_NE(s.find(std::string(source.GetSchema().Cstr()) + ".VnExtInfo"), std::string::npos) << s;
        }

    // Unregistered: tables and rows gone; again, the first drop fails.
    ASSERT_TRUE(QlOrcDatasetVectorVersion(d).UnRegisterOptionDataVersion());
    for (const std::string& t : {DataTable(d), GridTable(d), EditTable(d), PostedTable(d)})
        EXPECT_EQ(Objects("r", t), 0) << t;
    EXPECT_EQ(Number("select count(*) from VnExtInfo where VnDatasetID = " + Id(d)), 0);
    // The number of rollbacks so far; the failed second attempt must add exactly one.
    const int rollbacks = Qel::Oci::OciFaultCalls(Env(), "OCITransRollback");
    EXPECT_FALSE(QlOrcDatasetVectorVersion(d).UnRegisterOptionDataVersion());
    EXPECT_EQ(Qel::Oci::OciFaultCalls(Env(), "OCITransRollback"), rollbacks + 1);

    // Without a dataset.
    log.Reset();
    // A default helper has no dataset. Each operation refuses with its own message instead of
    // using a null pointer.
    EXPECT_FALSE(QlOrcDatasetVectorVersion().RegisterOption(kRegisterFlag));
    EXPECT_EQ(log.Count(400, 24416), 1);
    EXPECT_FALSE(QlOrcDatasetVectorVersion().U_FillExtInfos(first));
    EXPECT_EQ(log.Count(400, 24420), 1);
}

TEST_F(QlOrcDatasetVectorVersionTest, RefreshTakesTheCurrentVersionsRowWhateverTheArgument)
{
    QL_PG_REQUIRE();
    const int v = NewVersion("Current");
    auto* d = Versioned("Refreshed", Grid(10));
    ASSERT_NE(d, nullptr);
    Extension(d, v, 7, QlRect2D(-5, 50, 60, -6));
    QlOrcDataSourceTestAccess::SetDataVersion(source, v);
    // The argument matches no version. The row of the current version v is taken all the same: 10
    // records in the register and a difference of 7 make 17.
    d->U_RefreshExtInfo(12345);
    EXPECT_EQ(d->GetInfo()->m_nObjectCount, 17);
    EXPECT_EQ(d->GetInfo()->m_bounds, QlRect2D(-5, 50, 60, -6));
    EXPECT_EQ(d->GetObjectCount(), 17);
    // Opening refreshes too.
    d->Close();
    // Cleared while closed, so the 17 after opening must have been worked out afresh.
    d->GetInfo()->m_nObjectCount = 0;
    ASSERT_TRUE(d->Open());
    EXPECT_EQ(d->GetInfo()->m_nObjectCount, 17);
    // A version without a row leaves the record as it was.
    QlOrcDataSourceTestAccess::SetDataVersion(source, v + 50);
    d->GetInfo()->m_nObjectCount = 3;
    d->U_RefreshExtInfo(v);
    EXPECT_EQ(d->GetInfo()->m_nObjectCount, 3);
    // No current version: the register's count.
    QlOrcDataSourceTestAccess::SetDataVersion(source, 0);
    // The info still holds the 3 set above, so the 10 comes from the register.
    EXPECT_EQ(d->GetObjectCount(), 10);
}

// ---- Conflicts ---------------------------------------------------------------------------

TEST_F(QlOrcDatasetVectorVersionTest, ConflictKindsFromTheEditStates)
{
    QL_PG_REQUIRE();
    const int v = NewVersion("Mine"), other = NewVersion("Theirs");
    auto* d = Versioned("Conflicts", Grid(12));
    ASSERT_NE(d, nullptr);
    // The kinds by posted and own state: 1 for both changed, 2 for posted a change against an own
    // deletion, 3 for posted a deletion against an own change, 4 for both deleted.
    struct Case {
        int id, posted, own, kind;
    } const cases[] = {{1, 2, 2, 1}, {2, 2, 3, 2}, {3, 3, 2, 3}, {4, 3, 3, 4}};
    for (const Case& c : cases) {
        Edited(d, v, c.id, c.own);
        Posted(d, other, c.id, c.posted);
    }
    // Not conflicts: the version's change is the later one; another
    // version's edit row; a pair without a kind.
    Edited(d, v, 5, 2, "2024-01-02 00:00:00");
    // The posting at noon on the first comes before the version's own edit on the second, so the
    // version already builds on it.
    Posted(d, other, 5, 2);
    Edited(d, other, 6, 2);
    Posted(d, other, 6, 2);
    // State 5 is neither a change nor a deletion. The pair matches by record and time, yet it has
    // no kind and is left out of the list.
    Edited(d, v, 7, 5);
    Posted(d, other, 7, 2);

    EXPECT_TRUE(Steps::CheckConflict(d, v));
    // A version that does not exist has no conflicts.
    EXPECT_FALSE(Steps::CheckConflict(d, other + 1));
    QlArray<QlCheckConflict> found;
    found.Add(QlCheckConflict{99, 98, 97});  // kept: the list is appended to
    log.Reset();
    ASSERT_TRUE(Steps::ExtractConflicts(d, v, found));
    EXPECT_EQ(log.Count(300, 39844), 1);
    // The entry put in beforehand and the four conflicts of the table above.
    ASSERT_EQ(found.GetSize(), 5);
    EXPECT_EQ(found[0].m_nObjectID, 99);
    std::map<int, QlCheckConflict> byId;
    for (int i = 1; i < found.GetSize(); ++i)
        byId[found[i].m_nObjectID] = found[i];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(byId.count(c.id), 1u);
        EXPECT_EQ(byId[c.id].m_nKind, c.kind);
        EXPECT_EQ(byId[c.id].m_nVersionID, other);  // the version that posted
        // The one-record form finds the same pair, naming the version asked.
        QlCheckConflict one;
        ASSERT_TRUE(Steps::ExtractConflict(d, v, c.id, one));
        EXPECT_EQ(one.m_nKind, c.kind);
        EXPECT_EQ(one.m_nVersionID, v);
    }
    // The values must survive the failed lookups. Record 8 was never edited at all, the other
    // three are the non-conflicts set up above.
    QlCheckConflict none{1, 2, 3};
    for (int id : {5, 6, 7, 8}) {
        EXPECT_FALSE(Steps::ExtractConflict(d, v, id, none)) << id;
        EXPECT_EQ(none.m_nKind, 3);
    }
    // Option 1 with conflicts lists them and posts nothing.
    const Rows before = Main(d);
    QlArray<QlCheckConflict> listed;
    // Listing conflicts also returns true, so success alone does not say that anything was posted;
    // the caller has to look at the list.
    EXPECT_TRUE(d->PostToMainVersion(v, QlPostOption(1), listed));
    EXPECT_EQ(listed.GetSize(), 4);
    EXPECT_EQ(Main(d), before);
    // Records 1 to 5 and 7 were edited by this version, and the six rows are still waiting.
    EXPECT_EQ(Number("select count(*) from " + EditTable(d) + " where VnDataVersionID = " + std::to_string(v)), 6);
}

// ---- Posts ---------------------------------------------------------------------------------

// The fixture of a post: 30 boxes in three rows; the version moves 1 to 5
// into the gaps of the top row, deletes 6 to 8 and adds 101 to 104 in the
// gaps of the bottom row (count +1). With conflicts another version has
// posted later: 1 and 6 moved into the gaps of the middle row (both
// changed; the version deleted 6) and 2 deleted (the version moved it).
// Every place lies inside the index's bounds.
struct PostCase {
    // What happens to a conflict: 0 lets the version's change win, 1 only lists the conflicts, 2
    // keeps what was posted before, and 4 unites both geometries.
    int option;
    bool conflicts;
    int kind;
};

class QlOrcDatasetVectorPostTest : public QlOrcDatasetVectorVersionTest,
                                   public ::testing::WithParamInterface<PostCase> {
};

TEST_P(QlOrcDatasetVectorPostTest, MainTableBecomesTheVersionsView)
{
    QL_PG_REQUIRE();
    const PostCase c = GetParam();
    const int v = NewVersion("Edits"), other = NewVersion("Others");
    const std::vector<Box> start = Grid(30);
    auto* d = Versioned("Posted", start, c.kind);
    ASSERT_NE(d, nullptr);
    std::vector<Box> copies;
    std::map<int, QlRect2D> left;
    // Record 1 goes from (0, 2)-(2, 0) to (2.5, 12)-(4.5, 10). The place it left is kept for the
    // index check at the end.
    for (int id = 1; id <= 5; ++id) {
        Box b = start[size_t(id - 1)];
        left[id] = Rect(b);
        b = Moved(b, 2.5, 10);
        copies.push_back(b);
        Edited(d, v, id, 2);
    }
    // A deletion has an edit row and no copy.
    for (int id = 6; id <= 8; ++id) {
        left[id] = Rect(start[size_t(id - 1)]);
        Edited(d, v, id, 3);
    }
    // The added records have copies and no edit row. They start at x = 2.5, in the gaps of the
    // bottom row.
    for (const Box& b : Grid(4, 101, 2.5))
        copies.push_back(b);
    Copies(d, v, copies);
    const QlRect2D extent(0, 12, 47, 0);
    // Four records added and three deleted make a difference of 1.
    Extension(d, v, 1, extent);
    // The other version's place for record 1, (2.5, 7)-(4.5, 5). It lies in the same column as the
    // version's own copy and does not touch it.
    const Box theirs = Moved(start[0], 2.5, 5);
    if (c.conflicts) {
        // The other version's changes, posted after the version's edits.
        Edited(d, other, 1, 2);
        Edited(d, other, 6, 2);
        Edited(d, other, 2, 3);
        Copies(d, other, {theirs, Moved(start[5], 2.5, 5)});
        Extension(d, other, -1, QlRect2D(0, 12, 47, 0));
        QlArray<QlCheckConflict> none;
        // A real post and not rows written by SQL, so the main table, the index and the register
        // already hold the other version's result: 29 records, with 2 gone and 1 and 6 moved.
        ASSERT_TRUE(d->PostToMainVersion(other, QlPostOption(0), none));
    }
    const bool prev = c.conflicts && c.option == 2, merge = c.conflicts && c.option == 4;
    // Must be read before the post. With option 2 the conflicting changes are dropped, so records
    // 1, 2 and 6 are expected as the other version left them.
    const Rows expected = View(d, v, prev);
    const Rows mainBefore = Main(d);
    const std::vector<std::string> reg = Register(d);
    QlArray<QlCheckConflict> conflicts;
    const int commits = Qel::Oci::OciFaultCalls(Env(), "OCITransCommit");
    ASSERT_TRUE(d->PostToMainVersion(v, QlPostOption(c.option), conflicts));
    if (c.option == 1 && c.conflicts) {
        // Records 1, 2 and 6. Nothing was posted, so the checks below do not apply.
        EXPECT_EQ(conflicts.GetSize(), 3);
        EXPECT_EQ(Main(d), mainBefore);
        return;
    }
    // Outside a transaction of the data source the post commits its own work.
    EXPECT_GT(Qel::Oci::OciFaultCalls(Env(), "OCITransCommit"), commits);
    EXPECT_EQ(conflicts.GetSize(), 0);
    const Rows after = Main(d);
    // Spans both places of record 1: (2.5, 12)-(4.5, 5).
    QlRect2D both = Rect(copies[0]);
    both.Union(Rect(theirs));
    if (merge) {
        // Record 1 holds the region of both changes; the rest as the view.
        ASSERT_EQ(after.size(), expected.size());
        for (size_t i = 0; i < after.size(); ++i) {
            // Only record 1 was changed on both sides. Records 2 and 6 were deleted on one side,
            // so there is nothing to unite and the version's own outcome is expected for them.
            if (after[i][0] != "1") {
                EXPECT_EQ(after[i], expected[i]);
                continue;
            }
            EXPECT_EQ(QlRect2D(std::atof(after[i][1].c_str()), std::atof(after[i][2].c_str()),
                               std::atof(after[i][3].c_str()), std::atof(after[i][4].c_str())),
                      both);
            QlGeoRegion merged;
            ASSERT_TRUE(Decode(after[i][5], merged));
            // Two separate squares of area 4 each. A region made from their common rectangle would
            // have 2 * 7 = 14.
            EXPECT_NEAR(merged.GetArea(), 8.0, 1e-9);
            EXPECT_EQ(merged.GetBounds(), both);
        }
    } else {
        EXPECT_EQ(after, expected);
    }
    // The register: count and extent of the version (widened by a merged
    // region); the version emptied.
    const std::vector<std::string> now = Register(d);
    ASSERT_EQ(now.size(), 5u);
    // The extension row's difference of 1 is added to the count the register held before this
    // post.
    EXPECT_EQ(std::atoll(now[0].c_str()), std::atoll(reg[0].c_str()) + 1);
    QlRect2D registered = extent;
    if (merge)
        registered.Union(both);
    EXPECT_EQ(QlRect2D(std::atof(now[1].c_str()), std::atof(now[2].c_str()), std::atof(now[3].c_str()),
                       std::atof(now[4].c_str())),
              registered);
    EXPECT_EQ(Number("select VnRecordCount from VnExtInfo where VnDatasetID = " + Id(d) + " and VnActionID = " +
                     std::to_string(v)),
              0);
    EXPECT_EQ(VersionRows(d, v), 0);
    // Every change that reached the main table has its posted row.
    EXPECT_EQ(Number("select count(*) from " + PostedTable(d) + " where VnDataVersionID = " + std::to_string(v)),
              prev ? 5 : 8);
    if (c.kind == IndexDynamicGrid) {
        // Looks for grid rows that point to records no longer in the main table.
        EXPECT_EQ(Number("select count(*) from VN_GDX_" + Id(d) + " where VnOID not in (select VnID from " + Table(d) +
                         ")"),
                  0);
    }
    // Records 1 to 8 have left their old places in each of the cases, either moved or deleted by
    // one of the versions.
    ExpectIndexed(d, left);
}

INSTANTIATE_TEST_SUITE_P(, QlOrcDatasetVectorPostTest,
                         ::testing::Values(PostCase{0, false, 1}, PostCase{0, false, IndexRTree},
                                           PostCase{0, false, IndexQuadTreeKey}, PostCase{0, false, IndexDynamicGrid},
                                           PostCase{1, false, IndexRTree}, PostCase{1, true, 1},
                                           PostCase{0, true, IndexDynamicGrid}, PostCase{2, true, IndexRTree},
                                           PostCase{2, true, IndexDynamicGrid}, PostCase{4, true, IndexRTree},
                                           PostCase{4, true, IndexDynamicGrid}),
                         [](const ::testing::TestParamInfo<PostCase>& info) {
                             // Builds names such as Option1ConflictsKind1. GoogleTest needs them
                             // to be unique, so no case may be listed twice.
                             return "Option" + std::to_string(info.param.option) +
                                    (info.param.conflicts ? "Conflicts" : "Clean") + "Kind" +
                                    std::to_string(info.param.kind);
                         });

TEST_F(QlOrcDatasetVectorVersionTest, VersionStaysUsableForANewRound)
{
    QL_PG_REQUIRE();
    const int v = NewVersion("Rounds");
    const std::vector<Box> start = Grid(20);
    auto* d = Versioned("Rounds", start, IndexRTree);
    ASSERT_NE(d, nullptr);
    QlArray<QlCheckConflict> conflicts;
    // Each round moves another record. The posted rows of earlier rounds remain, and they must
    // neither disturb the new round nor count as its changes.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const Box moved = Moved(start[size_t(round)], 2.5, 5);
        Edited(d, v, moved.id, 2);
        Copies(d, v, {moved});
        const Rows expected = View(d, v);
        ASSERT_TRUE(d->PostToMainVersion(v, QlPostOption(0), conflicts));
        EXPECT_EQ(Main(d), expected);
        // The next round can only start clean if the post emptied the version's rows.
        EXPECT_EQ(VersionRows(d, v), 0);
        ExpectIndexed(d, {{moved.id, Rect(start[size_t(round)])}});
    }
    // A version without changes posts nothing and succeeds.
    const Rows before = Main(d);
    EXPECT_TRUE(d->PostToMainVersion(v, QlPostOption(0), conflicts));
    EXPECT_EQ(Main(d), before);
}

TEST_F(QlOrcDatasetVectorVersionTest, PostRefusalsAndTheOneRecordMerge)
{
    QL_PG_REQUIRE();
    const int v = NewVersion("Named"), other = NewVersion("Other");
    const std::vector<Box> start = Grid(6);
    auto* d = Versioned("Refused", start);
    // Type 3 holds lines. It is there to show that option 4 is refused where the geometries are
    // not areas.
    auto* lines = Versioned("Lines", start, 1, 3);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(lines, nullptr);
    QlArray<QlCheckConflict> conflicts;
    const Rows before = Main(d);
    // Each case has a message number of its own, so the log shows which check refused the call.
    struct Refusal {
        const char* what;
        int id;
        std::function<unsigned char()> post;
    } const refusals[] = {
        {"version 0", 24420, [&] { return d->PostToMainVersion(0, QlPostOption(0), conflicts); }},
        {"version -1", 24420, [&] { return d->PostToMainVersion(-1, QlPostOption(2), conflicts); }},
        {"unknown name", 24419, [&] { return d->PostToMainVersion(QlString("Nameless"), QlPostOption(0), conflicts); }},
        {"no dataset", 24418,
         [&] { return QlOrcDatasetVectorVersion().PostToMainVersion(QlString("Named"), QlPostOption(0), conflicts); }},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        log.Reset();
        EXPECT_FALSE(r.post());
        EXPECT_EQ(log.Count(400, r.id), 1);
    }
    // Union on lines, with a conflict to merge.
    Edited(lines, v, 1, 2);
    Posted(lines, other, 1, 2);
    const Rows linesBefore = Main(lines);
    log.Reset();
    // Without the conflict set up above there would be nothing to unite. The refusal must leave
    // the main table as it was.
    EXPECT_FALSE(lines->PostToMainVersion(v, QlPostOption(4), conflicts));
    EXPECT_EQ(log.Count(400, 29725), 1);
    EXPECT_EQ(Main(lines), linesBefore);

    // The name is matched without case.
    Box moved = start[0];
    moved.w += 50, moved.e += 50;
    Edited(d, v, 1, 2);
    Copies(d, v, {moved});
    // Read before the post, which empties the version.
    const Rows expected = View(d, v);
    EXPECT_TRUE(d->PostToMainVersion(QlString("nAMED"), QlPostOption(0), conflicts));
    EXPECT_EQ(Main(d), expected);

    // One record: only option 4 merges, and only a listed conflict.
    Box mine = start[1];
    mine.w += 3, mine.e += 3;  // overlaps the posted place by one unit
    Edited(d, v, 2, 2);
    Copies(d, v, {mine});
    Posted(d, other, 2, 2);
    const Rows unmerged = Main(d);
    // For a single record the other options succeed without doing anything.
    for (int option : {0, 1, 2})
        EXPECT_TRUE(d->PostToMainVersion(v, 2, QlPostOption(option)));
    EXPECT_EQ(Main(d), unmerged);
    EXPECT_FALSE(d->PostToMainVersion(v, 3, QlPostOption(4)));  // no conflict
    EXPECT_EQ(Main(d), unmerged);
    ASSERT_TRUE(d->PostToMainVersion(v, 2, QlPostOption(4)));
    // Record 2 lies from 5 to 7 in the main table and its copy from 8 to 10, so the united extent
    // runs from 5 to 10.
    const Rows merged = Read("select VnSdriW, VnSdriE from " + Table(d) + " where VnID = 2");
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_DOUBLE_EQ(std::atof(merged[0][0].c_str()), start[1].w);
    EXPECT_DOUBLE_EQ(std::atof(merged[0][1].c_str()), mine.e);
    // A damaged copy is refused with a record and changes nothing.
    ASSERT_TRUE(Sql("update " + DataTable(d) + " set VnGeometry = '\\x01020304'::bytea where VnID = 2"));
    const Rows kept = Main(d);
    log.Reset();
    // The four bytes stored do not load as a geometry. The call has to notice this before it
    // writes the main table.
    EXPECT_FALSE(d->PostToMainVersion(v, 2, QlPostOption(4)));
    EXPECT_EQ(log.Count(400, 39845), 1);
    EXPECT_EQ(Main(d), kept);
    // Kind 3 without the version's copy: no source row.
    ASSERT_TRUE(Sql("delete from " + Table(d) + " where VnID = 4"));
    Edited(d, v, 4, 2);
    // The posted state is a deletion and the version's own a change, so the record would have to
    // come back from the version's copy, but no copy was stored.
    Posted(d, other, 4, 3);
    const Rows gone = Main(d);
    EXPECT_FALSE(d->PostToMainVersion(v, 4, QlPostOption(4)));
    EXPECT_EQ(Main(d), gone);
}

TEST_F(QlOrcDatasetVectorVersionTest, RollBackAndVersionDeletion)
{
    QL_PG_REQUIRE();
    const int v = NewVersion("Rolled"), w = NewVersion("Kept");
    const std::vector<Box> start = Grid(8);
    auto* d = Versioned("Rolled", start, IndexDynamicGrid);
    ASSERT_NE(d, nullptr);
    // Both versions get the same changes, so an operation that reaches beyond its version shows in
    // the other one's rows.
    for (int version : {v, w}) {
        Edited(d, version, 1, 2);
        Edited(d, version, 2, 3);
        Box b = start[0];
        b.w += 40, b.e += 40;
        Copies(d, version, {b});
        Extension(d, version, -1, QlRect2D(0, 100, 100, 0));
    }
    const Rows before = Main(d);
    const long long wRows = VersionRows(d, w);
    // Guards the comparisons below, which would mean nothing if there were no rows to lose.
    ASSERT_GT(wRows, 0);
    ASSERT_TRUE(d->RollBackVersion(v));
    EXPECT_EQ(VersionRows(d, v), 0);
    EXPECT_EQ(VersionRows(d, w), wRows);
    EXPECT_EQ(Main(d), before);
    // The extension row is kept and reset: count 0 and the register's bounds, in place of the -1
    // and the wider extent written above.
    const Rows ext = Read("select VnRecordCount, VnLeft, VnTop, VnRight, VnBottom from VnExtInfo where VnDatasetID = " +
                          Id(d) + " and VnActionID = " + std::to_string(v));
    const std::vector<std::string> reg = Register(d);
    ASSERT_EQ(ext.size(), 1u);
    EXPECT_EQ(ext[0][0], "0");
    for (int i = 1; i < 5; ++i)
        EXPECT_DOUBLE_EQ(std::atof(ext[0][size_t(i)].c_str()), std::atof(reg[size_t(i)].c_str()));
    // Deleting a version's rows leaves the other's.
    ASSERT_TRUE(d->U_DeleteVersion(w));
    EXPECT_EQ(VersionRows(d, w), 0);
    EXPECT_EQ(Main(d), before);

    // Without the flag.
    d->SetFlag(kRegisterFlag, 0);
    log.Reset();
    EXPECT_FALSE(d->RollBackVersion(v));
    EXPECT_EQ(log.Count(400, 24421), 1);
}

// ---- A post that fails ---------------------------------------------------------------------

// Every call of the post failing in turn: each gives false and leaves the
// main table, the register, the version's rows and the index as they were;
// the post then goes through. A commit that fails, too.
TEST_F(QlOrcDatasetVectorVersionTest, EachFailingCallOfAPostLeavesEverythingAsItWas)
{
    QL_PG_REQUIRE();
    const int v = NewVersion("Fails");
    const std::vector<Box> start = Grid(12);
    int made = 0;
    // Makes a fresh dataset for each index kind and failing call: records 1 to 3 moved, 4 deleted
    // and 50 added. One more and one less give an extension count of 0. The counter keeps the
    // names apart, while the version is shared.
    auto prepare = [&](int kind) {
        auto* d = Versioned("Fails" + std::to_string(++made), start, kind);
        if (!d)
            return d;
        std::vector<Box> copies;
        for (int id = 1; id <= 3; ++id) {
            copies.push_back(Moved(start[size_t(id - 1)], 2.5, 5));
            Edited(d, v, id, 2);
        }
        Edited(d, v, 4, 3);
        copies.push_back({50, 42.5, 2, 44.5, 0});
        Copies(d, v, copies);
        Extension(d, v, 0, QlRect2D(0, 7, 47, 0));
        return d;
    };
    for (int kind : {IndexRTree, IndexDynamicGrid})
        for (const std::string call : {"OCIStmtExecute", "OCIStmtFetch"}) {
            SCOPED_TRACE(std::to_string(kind) + " " + call);
            QlOrcDatasetVector* d = prepare(kind);
            ASSERT_NE(d, nullptr);
            const Rows expected = View(d, v), before = Main(d);
            const std::vector<std::string> reg = Register(d);
            // The stored index itself is compared, not only what a search finds. The fixed order
            // makes two reads comparable.
            const std::string index =
                kind == IndexRTree ? "select id, idxData from " + std::string(d->GetIndexTableName().Cstr()) + " order by id"
                                   : "select * from VN_GDX_" + Id(d) + " order by 1, 2, 3";
            const Rows indexBefore = Read(index);
            const long long versionRows = VersionRows(d, v);
            // The level lives in the object's memory, where a database rollback does not reach, so
            // the post has to restore it itself.
            const int level = d->GetInfo()->m_nIndexLevel;
            bool posted = false;
            int failures = 0;
            // Each turn lets the next later call fail, first the 1st, then the 2nd and so on. Once
            // the post makes fewer calls than nth, the fault never strikes and the post succeeds,
            // which ends the loop. The limit of 500 stops a post that never does.
            for (int nth = 1; !posted && nth < 500; ++nth) {
                SCOPED_TRACE(nth);
                Qel::Oci::OciFaultArmCall(Env(), call, nth, -1, 1013);
                QlArray<QlCheckConflict> conflicts;
                posted = d->PostToMainVersion(v, QlPostOption(0), conflicts) != 0;
                // Disarmed before the checks, so a fault still waiting cannot hit a later call.
                Qel::Oci::OciFaultDisarm(Env());
                if (posted)
                    break;
                ++failures;
                // These checks also make the loop possible: the same dataset is posted again,
                // which needs each failed attempt to have left no trace.
                ASSERT_EQ(Main(d), before);
                ASSERT_EQ(Register(d), reg);
                ASSERT_EQ(VersionRows(d, v), versionRows);
                ASSERT_EQ(Read(index), indexBefore);
                ASSERT_EQ(d->GetInfo()->m_nIndexLevel, level);
            }
            // Makes sure faults really struck inside the post. A loop that succeeded at once would
            // have tested nothing.
            EXPECT_GT(failures, call == "OCIStmtFetch" ? 2 : 10);
            ASSERT_TRUE(posted);
            EXPECT_EQ(Main(d), expected);
            ExpectIndexed(d, {{1, Rect(start[0])}, {4, Rect(start[3])}});
        }
    // The commit after the post's statements (the first one commits what
    // was pending before it).
    QlOrcDatasetVector* d = prepare(1);
    ASSERT_NE(d, nullptr);
    const Rows before = Main(d);
    Qel::Oci::OciFaultArmCall(Env(), "OCITransCommit", 2, -1, 1013);
    QlArray<QlCheckConflict> conflicts;
    // The statements all went through, yet a failed commit must still be reported and leave the
    // main table unchanged.
    EXPECT_FALSE(d->PostToMainVersion(v, QlPostOption(0), conflicts));
    Qel::Oci::OciFaultDisarm(Env());
    EXPECT_EQ(Main(d), before);
}

// Inside a transaction of the data source the post commits and rolls back
// nothing: the transaction is its owner's.
TEST_F(QlOrcDatasetVectorVersionTest, InsideATransactionThePostIsItsOwners)
{
    QL_PG_REQUIRE();
    source.GetConnectionInfo().m_bTransacted = true;
    const int v = NewVersion("Inside");
    const std::vector<Box> start = Grid(6);
    auto* d = Versioned("Inside", start, IndexDynamicGrid);
    ASSERT_NE(d, nullptr);
    Edited(d, v, 1, 3);
    Edited(d, v, 2, 2);
    Box b = start[1];
    b.w += 70, b.e += 70;
    Copies(d, v, {b});
    const Rows before = Main(d), expected = View(d, v);
    QlArray<QlCheckConflict> conflicts;
    // The failing turn comes first. Its rollback brings the version's rows back, so the second
    // turn can post the same changes.
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails);
        ASSERT_TRUE(source.BeginTrans());
        const int commits = Qel::Oci::OciFaultCalls(Env(), "OCITransCommit");
        const int rollbacks = Qel::Oci::OciFaultCalls(Env(), "OCITransRollback");
        // Strikes at an "insert into" statement, so the failure comes from inside the post's own
        // work.
        if (fails)
            Qel::Oci::OciFaultArmStatement(Env(), "insert into", -1, 1013);
        EXPECT_EQ(d->PostToMainVersion(v, QlPostOption(0), conflicts), fails ? 0 : 1);
        Qel::Oci::OciFaultDisarm(Env());
        // Neither a commit nor a rollback may come from the post, not even after a failure.
        EXPECT_EQ(Qel::Oci::OciFaultCalls(Env(), "OCITransCommit"), commits);
        EXPECT_EQ(Qel::Oci::OciFaultCalls(Env(), "OCITransRollback"), rollbacks);
        if (fails) {
            // The owner's rollback is what undoes a failed post here. The main table is compared
            // only after it.
            source.Rollback();
            EXPECT_EQ(Main(d), before);
        } else {
            source.Commit();
            EXPECT_EQ(Main(d), expected);
        }
    }
}

// Rows another connection writes and has not committed are not posted; they
// stay for the next round.
TEST_F(QlOrcDatasetVectorVersionTest, UncommittedRowsOfAnotherConnectionWait)
{
    QL_PG_REQUIRE();
    const int v = NewVersion("Shared");
    const std::vector<Box> start = Grid(6);
    auto* d = Versioned("Shared", start);
    ASSERT_NE(d, nullptr);
    // The version's one committed change, the deletion of record 1.
    Edited(d, v, 1, 3);
    const Rows expected = View(d, v);
    // Sent on the kit's own connection and left uncommitted, so the row is invisible to the post,
    // which runs on the data source's connection.
    ASSERT_TRUE(kit.ExecUpdate(("insert into " + EditTable(d) + " (VnID,VnDataVersionID,VnEditState) values (2," +
                                std::to_string(v) + ",3)")
                                   .c_str(),
                               __FILE__, __LINE__, 0));
    QlArray<QlCheckConflict> conflicts;
    ASSERT_TRUE(d->PostToMainVersion(v, QlPostOption(0), conflicts));
    // Now the row becomes visible. The first post must not have removed it or counted it as
    // posted, and the second one deletes record 2.
    ASSERT_TRUE(kit.TransCommit());
    EXPECT_EQ(Main(d), expected);
    EXPECT_EQ(Number("select count(*) from " + EditTable(d)), 1);
    ASSERT_TRUE(d->PostToMainVersion(v, QlPostOption(0), conflicts));
    EXPECT_EQ(Number("select count(*) from " + Table(d) + " where VnID = 2"), 0);
}

// Ten thousand changed records, their copies' geometries longer than the
// largest size the dataset registers.
TEST_F(QlOrcDatasetVectorVersionTest, TenThousandChangedRecords)
{
    QL_PG_REQUIRE();
    const int v = NewVersion("Many");
    const std::vector<Box> start = Grid(10000);
    auto* d = Versioned("Many", start, IndexDynamicGrid);
    ASSERT_NE(d, nullptr);
    std::vector<Box> copies;
    for (const Box& b : start)
        copies.push_back({b.id, b.w + 0.5, b.n + 0.5, b.e + 0.5, b.s + 0.5});
    // One statement marks all the records as changed, instead of ten thousand calls of Edited.
    ASSERT_TRUE(Sql("insert into " + EditTable(d) + " (VnID,VnDataVersionID,VnEditState) select VnID, " +
                    std::to_string(v) + ", 2 from " + Table(d)));
    Copies(d, v, copies);
    // Far below the real length of the copies' geometries. Main and View include the geometry
    // column, so a value cut to this size would show in the comparison.
    QlOrcDatasetVectorTestAccess::SetMaxGeoSize(*d, 16);
    const Rows expected = View(d, v);
    QlArray<QlCheckConflict> conflicts;
    ASSERT_TRUE(d->PostToMainVersion(v, QlPostOption(0), conflicts));
    EXPECT_EQ(Main(d), expected);
    // The grid holds the copies' rows, made over the same grid.
    EXPECT_EQ(Number("select count(*) from VN_GDX_" + Id(d)),
              Number("select count(*) from VN_GDX_" + Id(scratches[5])));
}

// ---- Index upkeep of a post -----------------------------------------------------------------

// A tiled dataset: its tile table made by SQL as the tile build leaves it,
// tile 1 the rectangle (0, 10) to (10, 0) and tiles 2 to 4 beside it.
class QlOrcDatasetVectorTilePostTest : public QlOrcDatasetVectorVersionTest {
protected:
    QlOrcDatasetVector* Tiled(const std::string& name, int type, const std::vector<Box>& boxes)
    {
        auto* d = static_cast<QlOrcDatasetVector*>(source.CreateDatasetVector(Info(name.c_str(), type)));
        EXPECT_NE(d, nullptr);
        if (!d)
            return nullptr;
        // The column is added before the records are stored, and the field list is loaded again so
        // that the object knows it.
        EXPECT_TRUE(Sql("alter table " + Table(d) + " add VnLibTileID int default 0"));
        EXPECT_TRUE(d->QueryFieldInfos());
        Fill(d, boxes, type == 1);
        auto* library = static_cast<QlOrcDatasetVector*>(
            source.CreateDatasetVector(Info(d->GetMiniatureDtName().Cstr(), 5)));
        EXPECT_NE(library, nullptr);
        if (!library)
            return nullptr;
        EXPECT_TRUE(Sql("alter table " + Table(library) + " add VnRecordCount int default 0"));
        EXPECT_TRUE(Sql("alter table " + Table(library) + " add VnVersion int default 0"));
        // The tiles are stored as ordinary boxes, so their columns and their geometry start out
        // with the same rectangle.
        Fill(library, {{1, 0, 10, 10, 0}, {2, 10, 10, 20, 0}, {3, 20, 10, 30, 0}, {4, 30, 10, 40, 0}});
        // Round starting values, different from each other, that make later changes easy to read:
        // 1000 records and version 5.
        EXPECT_TRUE(Sql("update " + Table(library) + " set VnRecordCount = 1000, VnVersion = 5"));
        Access::List(*d, library);
        // Remembered for TearDown, which undoes the List call.
        tiles.emplace_back(d, library);
        d->GetInfo()->m_nIndexType = IndexLibTile;
        // The register and the object have to agree on index type and option, and the object is
        // not reloaded here, so both are set.
        EXPECT_TRUE(Sql("update VnRegister set VnIndexType = 4, VnOption = " + std::to_string(kRegisterFlag) +
                        " where VnDatasetID = " + Id(d)));
        d->SetFlag(kRegisterFlag, 1);
        EXPECT_TRUE(QlOrcDatasetVectorVersion(d).RegisterOption(kRegisterFlag));
        QlOrcDataSourceTestAccess::SetDataVersion(source, 0);
        return d;
    }
    std::string TileTable(QlOrcDatasetVector* d) { return d->GetMiniatureDtName().Cstr(); }
    // Tile i's count, version and rectangle (columns and geometry).
    struct TileRow {
        long long count, version;
        QlRect2D columns, geometry;
    };
    TileRow Tile(QlOrcDatasetVector* d, int id)
    {
        const Rows r = Read("select VnRecordCount, VnVersion, VnSdriW, VnSdriN, VnSdriE, VnSdriS, VnGeometry from " +
                            TileTable(d) + " where VnID = " + std::to_string(id));
        // A missing tile comes back with -1 for count and version, values no real tile has in
        // these tests.
        TileRow t{-1, -1, QlRect2D(), QlRect2D()};
        if (r.size() != 1)
            return t;
        t.count = std::atoll(r[0][0].c_str());
        t.version = std::atoll(r[0][1].c_str());
        t.columns = QlRect2D(std::atof(r[0][2].c_str()), std::atof(r[0][3].c_str()), std::atof(r[0][4].c_str()),
                             std::atof(r[0][5].c_str()));
        QlGeoRegion g;
        // A geometry that does not load leaves the rectangle at its default, so a comparison with
        // a real rectangle fails.
        if (Decode(r[0][6], g))
            t.geometry = g.GetBounds();
        return t;
    }
};

TEST_F(QlOrcDatasetVectorTilePostTest, ChangedRecordsLeaveTheirTilesAndCopiesEnterTileOne)
{
    QL_PG_REQUIRE();
    const int v = NewVersion("Tiled");
    // 800 records: 200 in each tile.
    std::vector<Box> boxes;
    // i % 4 picks the tile and the other terms spread the boxes within it. For i = 5 that gives x
    // = 10 + 1 + 1 = 12 and y = 1: record 6, in tile 2. The update below assigns the same tile, 1
    // + (6 - 1) % 4 = 2.
    for (int i = 0; i < 800; ++i) {
        const double x = 10 * (i % 4) + 1 + (i / 4 % 8), y = 1 + (i / 32 % 8);
        boxes.push_back({i + 1, x, y + 0.5, x + 0.5, y});
    }
    auto* d = Tiled("Tiled", 5, boxes);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Sql("update " + Table(d) + " set VnLibTileID = 1 + (VnID - 1) % 4"));
    // 600 changed: 550 moved (inside tile 1, then 100 beyond it), 50
    // deleted.
    ASSERT_TRUE(Sql("insert into " + EditTable(d) + " (VnID,VnDataVersionID,VnEditState) select VnID, " +
                    std::to_string(v) + ", case when VnID <= 550 then 2 else 3 end from " + Table(d) +
                    " where VnID <= 600"));
    std::vector<Box> copies;
    // One place inside tile 1 for all the copies, so the tile's rectangle has no reason to grow.
    for (int id = 1; id <= 550; ++id)
        copies.push_back({id, 2, 3, 3, 2});
    Copies(d, v, copies);
    // Only inside tile 1: the rectangle stays, the version rises.
    const TileRow one = Tile(d, 1);
    const int fetches = Qel::Oci::OciFaultCalls(Env(), "OCIStmtFetch");
    ASSERT_TRUE(Steps::UpdateIndex(d, v));
    EXPECT_EQ(Qel::Oci::OciFaultCalls(Env(), "OCIStmtFetch") - fetches, 3);  // 256, 256, 88
    // The step itself commits nothing. After this rollback the counts must be the old ones, or a
    // failed post could not be undone.
    ASSERT_TRUE(source.GetConnection()->TransRollBack());
    for (int tile = 1; tile <= 4; ++tile) {
        SCOPED_TRACE(tile);
        const TileRow t = Tile(d, tile);
        EXPECT_EQ(t.count, 1000) << "nothing committed";
    }
    ASSERT_TRUE(Steps::UpdateIndex(d, v));
    ASSERT_TRUE(source.GetConnection()->TransCommit());
    for (int tile = 1; tile <= 4; ++tile) {
        SCOPED_TRACE(tile);
        const TileRow t = Tile(d, tile);
        // The 600 changed records are spread evenly, 150 to a tile. Tiles 2 to 4 end at 850, and
        // tile 1 takes in the 550 copies and ends at 1400.
        EXPECT_EQ(t.count, 1000 - 150 + (tile == 1 ? 550 : 0));
        // The version rises by one for each record that leaves, and once more in tile 1 for the
        // copies entering: 155, and 156 there.
        EXPECT_EQ(t.version, 5 + 150 + (tile == 1 ? 1 : 0));
    }
    EXPECT_EQ(Tile(d, 1).geometry, one.geometry);
    EXPECT_EQ(Tile(d, 1).columns, one.columns);

    // Copies beyond tile 1: the rectangle becomes the union, in its columns
    // and its geometry.
    ASSERT_TRUE(Sql("update " + DataTable(d) + " set VnSdriW = 55, VnSdriE = 57, VnSdriN = 14 where VnID = 7"));
    ASSERT_TRUE(Steps::UpdateIndex(d, v));
    ASSERT_TRUE(source.GetConnection()->TransCommit());
    // Copy 7 now reaches from 55 to 57 and up to 14. Together with tile 1's (0, 10)-(10, 0) that
    // makes (0, 14)-(57, 0).
    const QlRect2D grown(0, 14, 57, 0);
    EXPECT_EQ(Tile(d, 1).geometry, grown);
    EXPECT_EQ(Tile(d, 1).columns, grown);

    // No copy at all: tile 1 only loses its changed records; its rectangle
    // stays.
    ASSERT_TRUE(Sql("delete from " + DataTable(d)));
    // Read again because each run of the step takes the same 600 edits off the counts once more;
    // the edit rows are still there.
    const TileRow before = Tile(d, 1);
    ASSERT_TRUE(Steps::UpdateIndex(d, v));
    ASSERT_TRUE(source.GetConnection()->TransCommit());
    const TileRow after = Tile(d, 1);
    EXPECT_EQ(after.count, before.count - 150);
    EXPECT_EQ(after.version, before.version + 150);
    EXPECT_EQ(after.geometry, before.geometry);
    EXPECT_EQ(after.columns, before.columns);
}

TEST_F(QlOrcDatasetVectorTilePostTest, APointCopyWidensTileOneByAMargin)
{
    QL_PG_REQUIRE();
    const int v = NewVersion("Points");
    auto* d = Tiled("Points", 1, {{1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}});
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(Sql("update " + Table(d) + " set VnLibTileID = 2"));
    // Record 1 moves from (1, 1) to (12, 15): out of tile 2, where both points were put, and into
    // tile 1, beyond its old top and right.
    Edited(d, v, 1, 2);
    Copies(d, v, {{1, 12, 15, 12, 15}});
    Extension(d, v, 0, QlRect2D(1, 15, 12, 1));
    QlArray<QlCheckConflict> conflicts;
    ASSERT_TRUE(d->PostToMainVersion(v, QlPostOption(0), conflicts));
    const TileRow one = Tile(d, 1), two = Tile(d, 2);
    // One record entered tile 1 and one left tile 2.
    EXPECT_EQ(one.count, 1001);
    EXPECT_EQ(two.count, 999);
    // A point has no extent, so the rectangle is taken slightly past it, by 1e-12. Left and bottom
    // stay at 0, since the point lies inside on those sides.
    EXPECT_NEAR(one.geometry.right, 12 + 1e-12, 1e-15);
    EXPECT_NEAR(one.geometry.top, 15 + 1e-12, 1e-15);
    EXPECT_EQ(one.geometry.left, 0);
    EXPECT_EQ(one.geometry.bottom, 0);
    EXPECT_EQ(Main(d), Rows({{"1", "12.0000000000000000", "15.0000000000000000"},
                            {"2", "2.0000000000000000", "2.0000000000000000"}}));
}

TEST_F(QlOrcDatasetVectorVersionTest, KeyIndexAndNoIndexNeedNoUpkeep)
{
    QL_PG_REQUIRE();
    const int v = NewVersion("Keys");
    for (int kind : {IndexNone, IndexQuadTreeKey}) {
        auto* d = Versioned("Keys" + std::to_string(kind), Grid(4), kind);
        ASSERT_NE(d, nullptr);
        Edited(d, v, 1, 3);
        // The change above would need index work under another kind. Here the step has to succeed
        // without executing a single statement.
        const int executes = Qel::Oci::OciFaultCalls(Env(), "OCIStmtExecute");
        EXPECT_TRUE(Steps::UpdateIndex(d, v));
        EXPECT_EQ(Qel::Oci::OciFaultCalls(Env(), "OCIStmtExecute"), executes);
    }
}

// ---- The data source's versions ------------------------------------------------------------

TEST_F(QlOrcDatasetVectorVersionTest, DataSourceVersionLifeCycle)
{
    QL_PG_REQUIRE();
    QlArray<QlDataVersionInfo> infos;
    // Two entries put in first, to show that a failed read empties the list. Reading must not
    // create the missing version table either.
    infos.SetSize(2);
    log.Reset();
    EXPECT_FALSE(source.GetDataVersionInfos(infos));
    EXPECT_EQ(infos.GetSize(), 0);
    EXPECT_EQ(log.Count(400, 24504), 1);
    EXPECT_EQ(Objects("r", "VnVersions"), 0);

    // Registered before any version exists, so this time creating the version has to add the
    // dataset's extension row.
    auto* d = Versioned("Life", Grid(3));
    ASSERT_NE(d, nullptr);
    QlString name = "Alpha", description = "the first";
    ASSERT_TRUE(source.CreateDataVersion(name, description));
    EXPECT_EQ(source.GetDataversionID(), 1);
    EXPECT_EQ(Objects("r", "VnVersions"), 1);
    EXPECT_EQ(Objects("r", "VnExtInfo"), 1);
    EXPECT_EQ(Objects("S", "vn_seq_VnVersions"), 1);
    EXPECT_EQ(Number("select count(*) from VnExtInfo where VnDatasetID = " + Id(d) + " and VnActionID = 1"), 1);
    // Taken without case: nothing made, the current version kept.
    QlString again = "ALPHA", none;
    // Set to 0 so that a change would show: a name already taken returns true, yet it does not
    // make that version current.
    QlOrcDataSourceTestAccess::SetDataVersion(source, 0);
    EXPECT_TRUE(source.CreateDataVersion(again, none));
    EXPECT_EQ(source.GetDataversionID(), 0);
    // A single quote would end a plain SQL literal, so the text has to come back exactly as it was
    // given.
    QlString beta = "Beta", quoted = "it's \"quoted\"";
    ASSERT_TRUE(source.CreateDataVersion(beta, quoted));
    // The number follows directly on 1: the repeated name used none up.
    EXPECT_EQ(source.GetDataversionID(), 2);
    EXPECT_EQ(Number("select count(*) from VnVersions"), 2);
    ASSERT_TRUE(source.GetDataVersionInfos(infos));
    ASSERT_EQ(infos.GetSize(), 2);
    EXPECT_EQ(infos[0].m_nID, 1);
    EXPECT_STREQ(infos[0].m_strName.Cstr(), "Alpha");
    EXPECT_STREQ(infos[0].m_strDescription.Cstr(), "the first");
    EXPECT_STREQ(infos[1].m_strDescription.Cstr(), "it's \"quoted\"");
    EXPECT_GT(infos[1].m_createTime.GetYear(), 2000);
    QlString empty;
    log.Reset();
    EXPECT_FALSE(source.CreateDataVersion(empty, none));
    EXPECT_EQ(log.Count(400, 24502), 1);

    // Selecting: unknown and 0 refused; a known one refreshes the dataset.
    for (int id : {0, 7}) {
        log.Reset();
        EXPECT_FALSE(source.SetCurrentVersion(id));
        EXPECT_EQ(log.Count(400, 24503), 1);
        // A refused selection keeps the version that was current.
        EXPECT_EQ(source.GetDataversionID(), 2);
    }
    Extension(d, 1, 4, QlRect2D(0, 9, 9, 0));
    ASSERT_TRUE(source.SetCurrentVersion(1));
    // Three records in the register and the version's difference of 4.
    EXPECT_EQ(d->GetInfo()->m_nObjectCount, 7);
    QlString byName = "bEtA";
    ASSERT_TRUE(source.SetCurrentVersion(byName));
    EXPECT_EQ(source.GetDataversionID(), 2);

    // Deleting: the dataset's rows of it go; the current one resets to 0.
    Edited(d, 2, 1, 3);
    QlString unknown = "Gamma";
    // A name that does not exist is a success here, as there is nothing to delete.
    EXPECT_TRUE(source.DeleteDataVersion(unknown));
    QlString gone = "BETA";
    ASSERT_TRUE(source.DeleteDataVersion(gone));
    EXPECT_EQ(source.GetDataversionID(), 0);
    EXPECT_EQ(VersionRows(d, 2), 0);
    EXPECT_EQ(Number("select count(*) from VnExtInfo where VnActionID = 2"), 0);
    EXPECT_EQ(Number("select count(*) from VnVersions"), 1);
    // With no current version the count is the register's again.
    EXPECT_EQ(d->GetObjectCount(), 3);

    // A data source that is not open.
    QlOrcDataSource closed;
    QlString any = "Any";
    log.Reset();
    // The four calls fail on the closed source itself, each with the same message, so the log
    // count is 4.
    EXPECT_FALSE(closed.DeleteDataVersion(any));
    EXPECT_FALSE(closed.GetDataVersionInfos(infos));
    EXPECT_FALSE(closed.CreateDataVersion(any, none));
    EXPECT_FALSE(closed.SetCurrentVersion(1));
    EXPECT_EQ(log.Count(400, 24501), 4);
}

}  // namespace
